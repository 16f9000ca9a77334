// Milliseconds per full render of a 3840x2160 picture in headless Chromium,
// as the studio's worker makes it (flare.js's render of the classic example
// on RGBA pixels, in a Web Worker of a cross-origin isolated page): the
// single-threaded module, the module with threads on one thread (what its
// shared, growable memory costs), and on 2, 4, 8 and all threads. Rounds
// interleave the variants; the figures are medians.
//
//   node web/bench/threads.mjs [ROUNDS]
//
// Needs the wasm build (build/wasm/web) and web/studio's npm packages
// (playwright-core) and Debian's Chromium.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { cpus } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const web = join(root, 'build/wasm/web');
const rounds = Number(process.argv[2] ?? 15);
const { chromium } = createRequire(join(root, 'web/studio/package.json'))('playwright-core');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm' };
const page = '<!doctype html><meta charset="utf-8"><title>flare threads</title>';
// The worker: one variant per round entry, each loaded once.
const worker = `
import { createFlare } from './flare.js';
const script = ${JSON.stringify(readFileSync(join(root, 'examples/classic.flare'), 'utf8'))};
const width = 3840, height = 2160;
onmessage = async ({ data: { variants, rounds } }) => {
  const flares = [];
  for (const v of variants) {
    flares.push(await createFlare(v.threaded ? { threads: v.threads, moduleUrl: new URL('./flare-threads.mjs', import.meta.url) } : {}));
  }
  const picture = new Uint8Array(width * height * 4);
  for (let i = 0; i < picture.length; ++i) picture[i] = (i * 7) % 253;
  const pixels = new Uint8Array(picture.length);
  const times = variants.map(() => []);
  const copies = variants.map(() => []);
  // The picture's copy into the heap and back, as render makes them: what
  // the heap's views cost from JavaScript.
  const buffers = flares.map((flare) => flare.module._malloc(picture.length));
  for (let round = -1; round < rounds; ++round) {
    flares.forEach((flare, k) => {
      pixels.set(picture);
      const started = performance.now();
      flare.render({ script, width, height, light: [0.3, 0.3], pixels, format: 'rgba' });
      const copied = performance.now();
      flare.heap().set(pixels, buffers[k]);
      pixels.set(flare.heap().subarray(buffers[k], buffers[k] + pixels.length));
      const ended = performance.now();
      if (round >= 0) {
        times[k].push(copied - started);
        copies[k].push(ended - copied);
      }
    });
  }
  postMessage({ isolated: self.crossOriginIsolated, threads: flares.map((f) => f.threads), times, copies });
};`;

const server = http.createServer((req, res) => {
  const name = new URL(req.url, 'http://x').pathname.slice(1) || 'index.html';
  const body = name === 'index.html' ? page : name === 'bench-worker.js' ? worker
    : /^[\w.-]+$/.test(name) ? (() => { try { return readFileSync(join(web, name)); } catch { return null; } })() : null;
  if (body === null) { res.writeHead(404).end(); return; }
  res.writeHead(200, {
    'Content-Type': types[extname(name)] ?? 'application/octet-stream',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
    'Cross-Origin-Resource-Policy': 'same-origin',
  }).end(body);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const url = `http://127.0.0.1:${server.address().port}/`;

const all = Math.min(16, cpus().length);
const variants = [
  { name: 'single-threaded module', threaded: false, threads: 1 },
  { name: 'module with threads, 1 thread', threaded: true, threads: 1 },
  ...[2, 4, 8, all].filter((t, i, a) => a.indexOf(t) === i).map((t) => ({ name: `module with threads, ${t} threads`, threaded: true, threads: t })),
];
const executablePath = process.env.CHROMIUM
  ?? spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
const browser = await chromium.launch({ executablePath, args: ['--disable-gpu', '--no-first-run'] });
try {
  const tab = await browser.newPage();
  await tab.goto(url);
  const result = await tab.evaluate(({ variants, rounds }) => new Promise((done, fail) => {
    const w = new Worker('bench-worker.js', { type: 'module' });
    w.onmessage = ({ data }) => done(data);
    w.onerror = (e) => fail(new Error(e.message));
    w.postMessage({ variants, rounds });
  }), { variants, rounds });
  if (!result.isolated) throw new Error('the page is not cross-origin isolated');
  const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
  const base = median(result.times[0]);
  console.log(`4K full render (RGBA, classic) in Chromium, medians of ${rounds} interleaved rounds:`);
  console.log('| module | threads | render ms | single-threaded / this | copy into the heap and back, ms |');
  console.log('|---|---:|---:|---:|---:|');
  variants.forEach((v, k) => {
    const ms = median(result.times[k]);
    console.log(`| ${v.name} | ${result.threads[k]} | ${ms.toFixed(2)} | ${(base / ms).toFixed(2)}x | ` +
      `${median(result.copies[k]).toFixed(2)} |`);
  });
} finally {
  await browser.close();
  server.close();
}
