// Milliseconds per call of the classic example at 1080p and 4K: the
// WebAssembly module under node against the native library, in one run, in
// interleaved rounds. Both sides call DoFlare as the benchmarks do (one
// element list, the same picture again and again, after a first call that
// creates the built-ins); the module also through flare.js's render, which
// adds a fresh list, the RGBA swizzle and the copies in and out of the heap.
//
//   node web/bench/bench.mjs [ROUNDS [CALLS]]
//
// Needs the wasm build and the release build's flare_web_reference.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { examplesDir, loadFlare, nativeDir } from '../test/support.mjs';

const rounds = Number(process.argv[2] ?? 9);
const calls = Number(process.argv[3] ?? 10);
const runner = path.join(nativeDir, 'tests/wasm/flare_web_reference');
const script = fs.readFileSync(path.join(examplesDir, 'classic.flare'));
const sizes = [[1920, 1080], [3840, 2160]];

function backdrop(width, height) {
  const bgr = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const p = 3 * (y * width + x);
      bgr[p] = 40 + Math.trunc((60 * y) / height);
      bgr[p + 1] = 20 + Math.trunc((40 * x) / width);
      bgr[p + 2] = 10 + ((x ^ y) % 30);
    }
  }
  return bgr;
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

function native(width, height) {
  const run = spawnSync(runner, ['bench', examplesDir, `${width}`, `${height}`, `${calls}`],
    { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${runner}: ${run.stderr}`);
  return Number(run.stdout);
}

// DoFlare on the module's heap, with its own list (a module of its own).
async function doFlareBench(width, height) {
  const { module: m } = await loadFlare();
  m.FS.writeFile('/classic.flare', script);
  const name = m._malloc(32);
  m.stringToUTF8('/classic.flare', name, 32);
  const params = m._malloc(20);
  const bytes = width * height * 3;
  const image = m._malloc(bytes);
  const view = new DataView(m.HEAPU8.buffer);
  view.setUint32(params, name, true);
  view.setInt32(params + 4, width, true);
  view.setInt32(params + 8, height, true);
  view.setFloat32(params + 12, 0.3, true);
  view.setFloat32(params + 16, 0.3, true);
  m.HEAPU8.set(backdrop(width, height), image);
  m._DoFlare(params, image);
  return () => {
    const times = [];
    for (let i = 0; i < calls; ++i) {
      const start = performance.now();
      m._DoFlare(params, image);
      times.push(performance.now() - start);
    }
    return median(times);
  };
}

async function renderBench(width, height) {
  const flare = await loadFlare();
  const pixels = new Uint8ClampedArray(width * height * 4);
  flare.render({ script, width, height, light: [0.3, 0.3], pixels });
  return () => {
    const times = [];
    for (let i = 0; i < calls; ++i) {
      const start = performance.now();
      flare.render({ script, width, height, light: [0.3, 0.3], pixels });
      times.push(performance.now() - start);
    }
    return median(times);
  };
}

console.log(`classic.flare, light 0.3,0.3; median of ${rounds} interleaved rounds, ` +
  `each the median of ${calls} calls`);
console.log('| image | native DoFlare ms | wasm DoFlare ms | wasm / native | wasm render() RGBA ms |');
console.log('|---|---:|---:|---:|---:|');
for (const [width, height] of sizes) {
  const wasm = await doFlareBench(width, height);
  const page = await renderBench(width, height);
  const n = [], w = [], r = [];
  for (let round = 0; round < rounds; ++round) {
    n.push(native(width, height));
    w.push(wasm());
    r.push(page());
  }
  const [mn, mw, mr] = [median(n), median(w), median(r)];
  console.log(`| ${width}x${height} | ${mn.toFixed(2)} | ${mw.toFixed(2)} | ` +
    `${(mw / mn).toFixed(2)}x | ${mr.toFixed(2)} |`);
}
