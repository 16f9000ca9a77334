// flare studio end to end: the real tool serving the built page to Debian's
// Chromium, checked against the native renderer and the native checker.
//
// Needs build/release (the tool) and build/studio (the page); the stage
// script scripts/test.d/70-studio.sh builds both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import http from 'node:http';
import {
  chmodSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const flare = process.env.FLARE_TOOL ?? join(root, 'build/release/tools/flare/flare');
const artefacts = process.env.STUDIO_ARTEFACTS ?? join(root, 'build/studio-test');

// Starts `flare studio --no-open ARGS` in cwd and resolves with the address it printed.
function startStudio(args, cwd) {
  const child = spawn(flare, ['studio', '--no-open', ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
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

function stopStudio(studio) {
  if (!studio || studio.child.exitCode !== null) return Promise.resolve();
  return new Promise((done) => {
    studio.child.once('exit', done);
    studio.child.kill('SIGTERM');
  });
}

// One request with headers exactly as given (Host included); a body states
// its length unless the headers say otherwise.
function request(port, { method = 'GET', path, headers = {}, body, withhold = false }) {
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
function bmpToRgba(bytes) {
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

function listing(folder) {
  return readdirSync(folder, { recursive: true }).sort().join('\n');
}

// A copy of the custom example (it registers bitmaps), an opaque 8-bit
// picture, a bitmap outside the script's folder and a symlink to it.
let work, folder, script, picture, secret, studio;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'flare-studio-test-'));
  folder = join(work, 'flares');
  mkdirSync(folder);
  cpSync(join(root, 'examples/elements'), join(folder, 'elements'), { recursive: true });
  script = join(folder, 'custom.flare');
  copyFileSync(join(root, 'examples/custom.flare'), script);
  chmodSync(script, 0o640);
  picture = join(folder, 'picture.png');
  copyFileSync(join(root, 'examples/background.png'), picture);
  secret = join(work, 'secret.bmp');
  copyFileSync(join(root, 'examples/elements/iris.bmp'), secret);
  symlinkSync('../secret.bmp', join(folder, 'link.bmp'));
  studio = await startStudio([script, picture], work);
});
after(async () => {
  await stopStudio(studio);
  rmSync(work, { recursive: true, force: true });
});

test('refuses requests without the token, for another host, or outside the script folder, and changes nothing', async () => {
  const { port, token } = studio;
  const host = `127.0.0.1:${port}`;
  const origin = `http://${host}`;
  const scriptBefore = readFileSync(script);
  const filesBefore = listing(work);

  const first = await request(port, { path: `/?token=${token}`, headers: { Host: host } });
  assert.equal(first.status, 200);
  const setCookie = first.headers['set-cookie'][0];
  assert.match(setCookie, /HttpOnly/);
  assert.match(setCookie, /SameSite=Strict/);
  const cookie = setCookie.split(';')[0];
  const ok = { Host: host, Cookie: cookie };

  const cases = [
    ['no token, no cookie', { path: '/api/script', headers: { Host: host } }, 403],
    ['a wrong token', { path: `/?token=${'0'.repeat(64)}`, headers: { Host: host } }, 403],
    ['a wrong cookie', { path: '/api/script', headers: { Host: host, Cookie: `${cookie.split('=')[0]}=${'0'.repeat(64)}` } }, 403],
    ['the token under another host name', { path: `/?token=${token}`, headers: { Host: `localhost:${port}` } }, 403],
    ['a rebound host name', { path: '/api/script', headers: { ...ok, Host: `attacker.example:${port}` } }, 403],
    ['another port', { path: '/api/script', headers: { ...ok, Host: `127.0.0.1:${port + 1}` } }, 403],
    ['no Host', { path: '/api/script', headers: { Cookie: cookie } }, 403],
    ['another site as Origin', { path: '/api/script', headers: { ...ok, Origin: 'http://attacker.example' } }, 403],
    ['.. out of the folder', { path: '/files/..%2Fsecret.bmp', headers: ok }, 403],
    ['.. unescaped', { path: '/files/elements/../../secret.bmp', headers: ok }, 403],
    ['an absolute path', { path: `/files/${encodeURIComponent(secret)}`, headers: ok }, 403],
    ['a symlink out of the folder', { path: '/files/link.bmp', headers: ok }, 403],
    ['a folder', { path: '/files/elements', headers: ok }, 403],
    ['a NUL byte', { path: '/files/elements%2Firis.bmp%00.png', headers: ok }, 403],
    ['save without the token header', { method: 'POST', path: '/api/save', headers: { ...ok, Origin: origin }, body: 'x' }, 403],
    ['save without Origin', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token }, body: 'x' }, 403],
    ['save from another Origin', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token, Origin: 'http://attacker.example' }, body: 'x' }, 403],
    ['save with a wrong token', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': '0'.repeat(64), Origin: origin }, body: 'x' }, 403],
    ['a body over the cap', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token, Origin: origin, 'Content-Length': 2 << 20 }, withhold: true }, 413],
    ['a body of unstated length', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token, Origin: origin, 'Transfer-Encoding': 'chunked' }, body: 'size 1\n' }, 411],
  ];
  for (const [what, req, status] of cases) {
    const res = await request(port, req);
    assert.equal(res.status, status, `${what}: ${res.body}`);
    assert.equal(res.headers['access-control-allow-origin'], undefined, what);
  }
  const refusal = await request(port, { path: '/files/link.bmp', headers: ok });
  assert.match(String(refusal.body), /link\.bmp: outside the script's folder/);

  // The same cookie reaches what the script names inside its folder.
  const inside = await request(port, { path: '/files/elements%2Firis.bmp', headers: ok });
  assert.equal(inside.status, 200);
  assert.deepEqual(inside.body, readFileSync(join(folder, 'elements/iris.bmp')));
  assert.equal(inside.headers['referrer-policy'], 'no-referrer');

  assert.deepEqual(readFileSync(script), scriptBefore);
  assert.equal(statSync(script).mode & 0o777, 0o640);
  assert.equal(listing(work), filesBefore);
});

test('without a script, saves the example only under a new plain name in the working folder', async () => {
  const cwd = mkdtempSync(join(work, 'new-'));
  writeFileSync(join(cwd, 'taken.flare'), 'size 10\n');
  const fresh = await startStudio([], cwd);
  try {
    const host = `127.0.0.1:${fresh.port}`;
    const first = await request(fresh.port, { path: `/?token=${fresh.token}`, headers: { Host: host } });
    const headers = {
      Host: host, Cookie: first.headers['set-cookie'][0].split(';')[0], Origin: `http://${host}`, 'X-Flare-Token': fresh.token,
    };
    const example = await request(fresh.port, { path: '/api/script', headers });
    assert.deepEqual(example.body, readFileSync(join(root, 'examples/classic.flare')));
    for (const [name, status] of [['', 400], ['../up.flare', 400], ['sub/x.flare', 400], ['.hidden', 400], ['taken.flare', 409]]) {
      const res = await request(fresh.port, { method: 'POST', path: `/api/save?name=${encodeURIComponent(name)}`, headers, body: 'size 1\n' });
      assert.equal(res.status, status, `${JSON.stringify(name)}: ${res.body}`);
    }
    assert.deepEqual(readdirSync(cwd), ['taken.flare']);
    assert.equal(readFileSync(join(cwd, 'taken.flare'), 'utf8'), 'size 10\n');
    const saved = await request(fresh.port, { method: 'POST', path: '/api/save?name=mine.flare', headers, body: 'size 2\n' });
    assert.equal(saved.status, 200);
    // From now on the new file is the script.
    await request(fresh.port, { method: 'POST', path: '/api/save', headers, body: 'size 3\n' });
    assert.deepEqual(readdirSync(cwd).sort(), ['mine.flare', 'taken.flare']);
    assert.equal(readFileSync(join(cwd, 'mine.flare'), 'utf8'), 'size 3\n');
  } finally {
    await stopStudio(fresh);
  }
});

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  return found.stdout.trim() || '/usr/bin/chromium';
}

test('edits, drags and saves in a real browser, drawing the bytes of flare render', async () => {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(studio.url);
    await page.waitForSelector('#picture[data-frame="full"]');
    assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');

    const editor = page.locator('.cm-content');
    const selectLine = async (n) => {
      await editor.click();
      await page.keyboard.press('Control+Home');
      for (let i = 1; i < n; ++i) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Home');
      await page.keyboard.press('Shift+End');
    };
    const diagnostics = () => page.$$eval('#diagnostics button', (b) => b.map((x) => x.textContent));
    const lines = readFileSync(script, 'utf8').split('\n');
    const at = lines.indexOf('size 45') + 1;

    // A mistake: its diagnostic at its line, in the words of flare check.
    const mistaken = join(work, 'custom.flare');
    writeFileSync(mistaken, lines.map((l, i) => (i + 1 === at ? 'sise 45' : l)).join('\n'));
    cpSync(join(folder, 'elements'), join(work, 'elements'), { recursive: true });
    const native = spawnSync(flare, ['check', 'custom.flare'], { cwd: work, encoding: 'utf8' }).stderr.trim().split('\n');
    assert.ok(native.some((l) => l.startsWith(`custom.flare:${at}: `)));
    await selectLine(at);
    await page.keyboard.type('sise 45');
    await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#diagnostics button')]
      .map((b) => b.textContent)) === want, JSON.stringify(native), { timeout: 10000 }).catch(() => {});
    assert.deepEqual(await diagnostics(), native);
    const marked = await page.evaluate((n) => document.querySelectorAll('.cm-line')[n - 1].querySelector('.cm-lintRange-warning') !== null, at);
    assert.ok(marked, 'the line is marked in the editor');

    // Fixed, then the light typed in: the canvas holds flare render's bytes.
    await selectLine(at);
    await page.keyboard.type('size 45');
    await page.waitForFunction(() => document.querySelectorAll('#diagnostics button').length === 0);
    await page.fill('#light-x', '0.31');
    await page.fill('#light-y', '0.42');
    await page.press('#light-y', 'Enter');
    await page.waitForSelector('#picture[data-frame="full"][data-light="0.31,0.42"]');
    const canvasBytes = async () => Buffer.from(await page.evaluate(() => {
      const c = document.getElementById('picture');
      const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      let s = '';
      for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      return btoa(s);
    }), 'base64');
    const rendered = join(work, 'native.bmp');
    execFileSync(flare, ['render', script, picture, '-o', rendered, '--light', '0.31,0.42']);
    const expected = bmpToRgba(readFileSync(rendered));
    const drawn = await canvasBytes();
    assert.equal(drawn.length, expected.rgba.length);
    assert.ok(drawn.equals(expected.rgba), 'the canvas equals flare render byte for byte');

    // Dragging previews, and the release draws the full picture elsewhere.
    const box = await page.locator('#picture').boundingBox();
    await page.mouse.move(box.x + box.width * 0.31, box.y + box.height * 0.42);
    await page.mouse.down();
    for (let i = 1; i <= 10; ++i) {
      await page.mouse.move(box.x + box.width * (0.31 + 0.04 * i), box.y + box.height * (0.42 + 0.02 * i));
    }
    await page.mouse.up();
    await page.waitForFunction(() => {
      const c = document.getElementById('picture');
      return c.dataset.frame === 'full' && c.dataset.light !== '0.31,0.42';
    });
    const [x, y] = (await page.getAttribute('#picture', 'data-light')).split(',').map(Number);
    assert.ok(Math.abs(x - 0.71) < 0.02 && Math.abs(y - 0.62) < 0.02, `light at ${x},${y}`);
    assert.equal(await page.inputValue('#light-x'), String(x));
    assert.ok(!(await canvasBytes()).equals(drawn), 'the picture changed');

    // Ctrl+S saves the script, keeping its mode, and writes nothing else.
    const filesBefore = listing(folder);
    await selectLine(at);
    await page.keyboard.type('size 46');
    await page.keyboard.press('Control+S');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'saved custom.flare');
    assert.equal(readFileSync(script, 'utf8'), lines.map((l, i) => (i + 1 === at ? 'size 46' : l)).join('\n'));
    assert.equal(statSync(script).mode & 0o777, 0o640);
    assert.equal(listing(folder), filesBefore);

    mkdirSync(artefacts, { recursive: true });
    await page.screenshot({ path: join(artefacts, 'studio.png') });
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});
