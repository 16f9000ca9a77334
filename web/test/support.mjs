// What the node tests share: where the builds are, loading the module as a
// page would (handing node the module's bytes), the native reference, and
// byte comparisons that say where two pictures first differ.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const wasmDir = process.env.FLARE_WASM_DIR ?? path.join(sourceDir, 'build/wasm');
export const nativeDir = process.env.FLARE_NATIVE_DIR ?? path.join(sourceDir, 'build/release');
export const referenceDir = process.env.FLARE_REFERENCE_DIR ?? path.join(nativeDir, 'web-reference');
export const examplesDir = path.join(sourceDir, 'examples');

const { createFlare } = await import(pathToFileURL(path.join(sourceDir, 'web/flare.js')));

// A seeded scene's script bytes, and every bitmap its scripts register.
export const sceneScript = (scene) => fs.readFileSync(path.join(referenceDir, scene.script));
export const sceneBitmapFiles = () => filesOf(referenceDir, (name) => name.endsWith('.bmp'));

// Renders every seeded scene, in order, on one list of the module: each must
// give the bytes of the host's call on the process's one list, which keeps
// what the scenes before it registered.
export function assertListKeepsScenes(list, scenes, files) {
  for (const scene of scenes) {
    const painted = list.render({
      script: sceneScript(scene), files, width: scene.width, height: scene.height,
      light: [scene.lightX, scene.lightY], format: 'bgr', pixels: new Uint8Array(scene.input),
    });
    assertSameBytes(painted, scene.host, scene.script);
  }
}

// A module instance of its own: DoFlare's element list lives as long as it.
export async function loadFlare() {
  return createFlare({
    moduleUrl: pathToFileURL(path.join(wasmDir, 'web/flare.mjs')),
    wasmBinary: fs.readFileSync(path.join(wasmDir, 'web/flare.wasm')),
  });
}

// An instance of the module with threads, its renders in bands on that many
// threads (node's pool holds four besides the calling one).
export async function loadThreadedFlare(threads) {
  return createFlare({
    threads,
    moduleUrl: pathToFileURL(path.join(wasmDir, 'web/flare-threads.mjs')),
    wasmBinary: fs.readFileSync(path.join(wasmDir, 'web/flare-threads.wasm')),
  });
}

let reference;
// The manifest of the native reference, with each picture's bytes in place
// of its [offset, length].
export function loadReference() {
  if (reference) return reference;
  const manifest = JSON.parse(fs.readFileSync(path.join(referenceDir, 'manifest.json'), 'utf8'));
  const blob = fs.readFileSync(path.join(referenceDir, 'reference.bin'));
  const bytesOf = (entry) => {
    for (const key of ['input', 'host', 'render']) {
      if (entry[key]) entry[key] = blob.subarray(entry[key][0], entry[key][0] + entry[key][1]);
    }
    return entry;
  };
  manifest.scenes.forEach(bytesOf);
  manifest.examples.forEach(bytesOf);
  bytesOf(manifest.large);
  reference = manifest;
  return manifest;
}

// Every file of a folder (not recursing), by name.
export function filesOf(folder, filter = () => true) {
  const files = {};
  for (const name of fs.readdirSync(folder)) {
    if (filter(name) && fs.statSync(path.join(folder, name)).isFile()) {
      files[name] = fs.readFileSync(path.join(folder, name));
    }
  }
  return files;
}

// The examples' bitmaps, keyed as their scripts name them.
export function exampleFiles() {
  const files = {};
  for (const [name, bytes] of Object.entries(filesOf(path.join(examplesDir, 'elements')))) {
    files[`elements/${name}`] = bytes;
  }
  return files;
}

export function assertSameBytes(actual, expected, what) {
  const a = Buffer.from(actual.buffer, actual.byteOffset, actual.byteLength);
  const e = Buffer.from(expected.buffer, expected.byteOffset, expected.byteLength);
  if (a.equals(e)) return;
  let i = 0;
  while (i < a.length && i < e.length && a[i] === e[i]) ++i;
  assert.fail(`${what}: ${a.length} bytes against ${e.length}; first difference at byte ${i} ` +
    `(${a[i]} instead of ${e[i]})`);
}

// BGR pixels as RGBA with the given alpha per pixel, and back.
export function bgrToRgba(bgr, alphaOf = () => 255) {
  const n = bgr.length / 3;
  const rgba = new Uint8ClampedArray(n * 4);
  for (let i = 0; i < n; ++i) {
    rgba[4 * i] = bgr[3 * i + 2];
    rgba[4 * i + 1] = bgr[3 * i + 1];
    rgba[4 * i + 2] = bgr[3 * i];
    rgba[4 * i + 3] = alphaOf(i);
  }
  return rgba;
}

export function rgbaToBgr(rgba) {
  const n = rgba.length / 4;
  const bgr = new Uint8Array(n * 3);
  for (let i = 0; i < n; ++i) {
    bgr[3 * i] = rgba[4 * i + 2];
    bgr[3 * i + 1] = rgba[4 * i + 1];
    bgr[3 * i + 2] = rgba[4 * i];
  }
  return bgr;
}

// A 24-bit BMP of one colour, rows padded to four bytes.
export function solidBmp(width, height, [r, g, b] = [255, 255, 255]) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const bytes = Buffer.alloc(54 + stride * height);
  bytes.write('BM', 0, 'latin1');
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      bytes[54 + y * stride + 3 * x] = b;
      bytes[54 + y * stride + 3 * x + 1] = g;
      bytes[54 + y * stride + 3 * x + 2] = r;
    }
  }
  return bytes;
}

// The element list as the module makes it: the built-ins' names (what an
// empty script can draw), its capacity (what it holds once registrations stop
// adding elements) and the places left beside the built-ins.
export async function listFacts() {
  const flare = await loadFlare();
  const builtIns = flare.elements('', {}, { size: 1 }).map((e) => e.name);
  const files = { 'dot.bmp': solidBmp(1, 1) };
  for (let registrations = 1; registrations <= 1 << 16; registrations *= 2) {
    const script = Array.from({ length: registrations }, (_, i) => `registerflare e${i}\ndot.bmp\n`)
      .join('');
    const capacity = flare.elements(script, files, { size: 1 }).length;
    if (capacity < builtIns.length + registrations) {
      return { builtIns, capacity, free: capacity - builtIns.length };
    }
  }
  throw new Error('the element list took every registration');
}

// Bitmaps cut short in their pixels or in their header, not square, not
// bitmaps, missing; then a built-in, so that something is drawn.
export const badBitmaps = (() => {
  const whole = solidBmp(16, 16);
  const files = {
    'short.bmp': whole.subarray(0, 54 + 16 * 48 * 5 + 7),
    'header.bmp': whole.subarray(0, 30),
    'wide.bmp': solidBmp(16, 8),
    'text.bmp': new TextEncoder().encode('not a bitmap'),
  };
  const script = ['short', 'header', 'wide', 'text', 'missing']
    .map((n) => `registerflare ${n}\n${n}.bmp\ndrawflare ${n}\n`).join('') + 'drawflare simplespot\n';
  return { script, files };
})();

// The benchmarks' backdrop, as the native reference draws it.
export function backdrop(width, height) {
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
