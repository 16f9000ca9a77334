// Milliseconds per call of the classic example at 1080p and 4K: the
// WebAssembly module under node against the native library, in one run,
// interleaved. Both sides call DoFlare as the benchmarks do (one element
// list, the same picture again and again, after a first call that creates
// the built-ins); the module also through flare.js's render, which adds a
// fresh list, the RGBA swizzle and the copies in and out of the heap. The
// native calls run in a process of their own that waits on its input, so
// each round is one native call, one module call and one render, back to
// back; the figures are the medians over the rounds.
//
//   node web/bench/bench.mjs [ROUNDS]
//
// Needs the wasm build and the release build's flare_web_reference.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { performance } from 'node:perf_hooks';
import { backdrop, examplesDir, loadFlare, nativeDir } from '../test/support.mjs';

const rounds = Number(process.argv[2] ?? 60);
const runner = path.join(nativeDir, 'tests/wasm/flare_web_reference');
const script = fs.readFileSync(path.join(examplesDir, 'classic.flare'));
const sizes = [[1920, 1080], [3840, 2160]];

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// The native side: one call per request, its time in milliseconds.
function nativeCaller(width, height) {
  const child = spawn(runner, ['bench', examplesDir, `${width}`, `${height}`],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async call() {
      child.stdin.write('1\n');
      const { value, done } = await lines.next();
      if (done) throw new Error(`${runner} ended early`);
      return Number(value);
    },
    close() { child.stdin.end(); },
  };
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
    const start = performance.now();
    m._DoFlare(params, image);
    return performance.now() - start;
  };
}

async function renderBench(width, height) {
  const flare = await loadFlare();
  const pixels = new Uint8ClampedArray(width * height * 4);
  flare.render({ script, width, height, light: [0.3, 0.3], pixels });
  return () => {
    const start = performance.now();
    flare.render({ script, width, height, light: [0.3, 0.3], pixels });
    return performance.now() - start;
  };
}

console.log(`classic.flare, light 0.3,0.3; medians of ${rounds} interleaved rounds`);
console.log('| image | native DoFlare ms | wasm DoFlare ms | wasm / native | wasm render() RGBA ms |');
console.log('|---|---:|---:|---:|---:|');
for (const [width, height] of sizes) {
  const native = nativeCaller(width, height);
  const wasm = await doFlareBench(width, height);
  const page = await renderBench(width, height);
  const n = [], w = [], r = [];
  for (let round = 0; round < rounds; ++round) {
    n.push(await native.call());
    w.push(wasm());
    r.push(page());
  }
  native.close();
  const [mn, mw, mr] = [median(n), median(w), median(r)];
  console.log(`| ${width}x${height} | ${mn.toFixed(2)} | ${mw.toFixed(2)} | ` +
    `${(mw / mn).toFixed(2)}x | ${mr.toFixed(2)} |`);
}
