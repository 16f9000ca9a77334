// What the studio's browser tests share: starting and stopping the real
// tool, raw requests, Chromium through playwright-core, the canvas's bytes
// against `flare render`'s, and small pictures written on the spot.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

export const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../../..');
export const flare = process.env.FLARE_TOOL ?? join(root, 'build/release/tools/flare/flare');
export const artefacts = process.env.STUDIO_ARTEFACTS ?? join(root, 'build/studio-test');
const scratch = mkdtempSync(join(tmpdir(), 'flare-studio-native-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Starts `flare studio --no-open ARGS` (or without --no-open) in cwd and
// resolves with the address it printed.
export function startStudio(args, cwd, { open = false, env = process.env } = {}) {
  const child = spawn(flare, ['studio', ...(open ? [] : ['--no-open']), ...args], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolveStart, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const match = /^flare studio: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64}))\n/.exec(out);
      if (match) resolveStart({ child, url: match[1], port: Number(match[2]), token: match[3] });
    });
    child.on('exit', (code) => reject(new Error(`flare studio ended (${code}): ${stderr}`)));
  });
}

export function stopStudio(studio) {
  if (!studio || studio.child.exitCode !== null) return Promise.resolve();
  return new Promise((done) => {
    studio.child.once('exit', done);
    studio.child.kill('SIGTERM');
  });
}

// One request with headers exactly as given (Host included); a body states
// its length unless the headers say otherwise.
export function request(port, { method = 'GET', path, headers = {}, body, withhold = false }) {
  if (body !== undefined && !('Content-Length' in headers) && !('Transfer-Encoding' in headers)) {
    headers = { ...headers, 'Content-Length': Buffer.byteLength(body) };
  }
  return new Promise((done, fail) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, setHost: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        done({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) });
        if (withhold) req.destroy();
      });
    });
    req.on('error', fail);
    if (withhold) {
      // Only the headers: the server must answer before any of the body.
      req.flushHeaders();
    } else {
      req.end(body);
    }
  });
}

// The pixels of a 24-bit bottom-up BMP as RGBA rows from the top.
export function bmpToRgba(bytes) {
  const offset = bytes.readUInt32LE(10);
  const width = bytes.readInt32LE(18);
  const height = bytes.readInt32LE(22);
  const stride = (width * 3 + 3) & ~3;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = offset + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const o = 4 * (y * width + x);
      rgba[o] = bytes[row + 3 * x + 2];
      rgba[o + 1] = bytes[row + 3 * x + 1];
      rgba[o + 2] = bytes[row + 3 * x];
      rgba[o + 3] = 255;
    }
  }
  return { width, height, rgba };
}

export function listing(folder) {
  return readdirSync(folder, { recursive: true }).sort().join('\n');
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  return found.stdout.trim() || '/usr/bin/chromium';
}

let browser;
export async function openPage(url, options = {}) {
  browser ??= await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 }, acceptDownloads: true, ...options });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('#picture[data-frame="full"]');
  return page;
}
after(async () => { await browser?.close(); });

export async function canvasBytes(page, id = 'picture') {
  return Buffer.from(await page.evaluate((id) => {
    const c = document.getElementById(id);
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(s);
  }, id), 'base64');
}

// The canvas against `flare render ARGS` written as BMP.
export async function assertDrawnAsNative(page, args, what) {
  const out = join(scratch, 'native.bmp');
  execFileSync(flare, ['render', ...args, '-o', out]);
  const expected = bmpToRgba(readFileSync(out));
  const drawn = await canvasBytes(page);
  assert.equal(drawn.length, expected.rgba.length, what);
  assert.ok(drawn.equals(expected.rgba), `${what}: the canvas equals flare render byte for byte`);
  return drawn;
}

// Drops a file on the picture (or on what the selector names), as one dragged
// in from the desktop. True when the page cancelled the drop, so that the
// browser does not open the file itself.
export function dropFile(page, path, selector = '#picture') {
  return page.evaluate(({ name, base64, selector }) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    const target = document.querySelector(selector);
    let cancelled = false;
    for (const type of ['dragenter', 'dragover', 'drop']) {
      cancelled = !target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
    return cancelled;
  }, { name: basename(path), base64: readFileSync(path).toString('base64'), selector });
}

// Clicks each [button, file name, check of its bytes] and checks what it downloads.
export async function assertDownloads(page, cases) {
  for (const [button, name, check] of cases) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    assert.equal(download.suggestedFilename(), name);
    check(readFileSync(await download.path()));
  }
}

// A check that bytes are a PNG of the canvas's size.
export async function pngOfCanvas(page) {
  const size = await page.evaluate(() => [document.getElementById('picture').width, document.getElementById('picture').height]);
  return (bytes) => {
    assert.deepEqual(bytes.subarray(0, 8), Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], size, 'the PNG has the size of the canvas');
  };
}


// An 8-bit RGB PNG of one colour, written directly (a big one stays small
// and quick to make: its rows are all alike).
export function solidPng(path, width, height, [r, g, b] = [40, 60, 90]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; ++x) row.set([r, g, b], 1 + 3 * x);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  writeFileSync(path, Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]));
  return path;
}

// The RGBA pixels of any picture the tool reads, as it reads them.
export function decodedByTool(picture) {
  const empty = join(scratch, 'empty.flare');
  const out = join(scratch, 'decoded.bmp');
  writeFileSync(empty, '');
  execFileSync(flare, ['render', empty, picture, '-o', out]);
  return bmpToRgba(readFileSync(out));
}
