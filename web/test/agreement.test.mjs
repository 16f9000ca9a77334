// The module draws the native library's bytes: through DoFlare driven from
// plain JavaScript as any host drives the C interface, and through flare.js.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertListKeepsScenes, assertSameBytes, bgrToRgba, exampleFiles, examplesDir, loadFlare, loadReference,
  referenceDir, rgbaToBgr, sceneBitmapFiles, sceneScript,
} from './support.mjs';

const reference = loadReference();
const sceneBitmaps = sceneBitmapFiles();

test('DoFlare through FS and the heap gives the native host\'s bytes, scene after scene', async () => {
  const { module: m } = await loadFlare();
  // The host's folder: its bitmaps, and the script it rewrites before each call.
  m.FS.mkdirTree('/host');
  for (const [name, bytes] of Object.entries(sceneBitmaps)) m.FS.writeFile(`/host/${name}`, bytes);
  m.FS.chdir('/host');
  const scriptName = new TextEncoder().encode('scene.flare\0');
  const namePtr = m._malloc(scriptName.length);
  m.HEAPU8.set(scriptName, namePtr);
  // The 20-byte FlareParams: pointers are 4 bytes on wasm32.
  const params = m._malloc(20);
  for (const scene of reference.scenes) {
    m.FS.writeFile('/host/scene.flare', fs.readFileSync(path.join(referenceDir, scene.script)));
    const view = new DataView(m.HEAPU8.buffer);
    view.setUint32(params, namePtr, true);
    view.setInt32(params + 4, scene.width, true);
    view.setInt32(params + 8, scene.height, true);
    view.setFloat32(params + 12, scene.lightX, true);
    view.setFloat32(params + 16, scene.lightY, true);
    const image = m._malloc(Math.max(scene.input.length, 1));
    m.HEAPU8.set(scene.input, image);
    const result = m._DoFlare(params, image);
    assert.equal(result, scene.hostResult, scene.script);
    assertSameBytes(m.HEAPU8.subarray(image, image + scene.input.length), scene.host, scene.script);
    m._free(image);
  }
  m._free(params);
  m._free(namePtr);
});

test('render gives flare render\'s bytes on the seeded scenes, BGR and RGBA alike', async () => {
  const flare = await loadFlare();
  for (const scene of reference.scenes) {
    const options = {
      script: sceneScript(scene), files: sceneBitmaps, width: scene.width, height: scene.height,
      light: [scene.lightX, scene.lightY],
    };
    const bgr = flare.render({ ...options, format: 'bgr', pixels: new Uint8Array(scene.input) });
    assertSameBytes(bgr, scene.render, `${scene.script} (bgr)`);
    // The swizzle runs in the module; alpha passes through untouched.
    const alphaOf = (i) => (i * 37 + 11) & 255;
    const rgba = flare.render({ ...options, format: 'rgba', pixels: bgrToRgba(scene.input, alphaOf) });
    assertSameBytes(rgbaToBgr(rgba), scene.render, `${scene.script} (rgba)`);
    assert.ok(rgba.every((v, i) => i % 4 !== 3 || v === alphaOf(i >> 2)), `${scene.script}: alpha`);
  }
});

test('a list from newList keeps what the scenes register, as the host\'s list does', async () => {
  const flare = await loadFlare();
  const list = flare.newList();
  assertListKeepsScenes(list, reference.scenes, sceneBitmaps);
  list.dispose();
  assert.throws(() => list.render({ script: '', width: 1, height: 1 }), TypeError);
});

test('render gives flare render\'s bytes on every example, bitmaps from the script\'s folder', async () => {
  const flare = await loadFlare();
  const files = exampleFiles();
  assert.ok(reference.examples.length > 0);
  for (const example of reference.examples) {
    const painted = flare.render({
      script: fs.readFileSync(path.join(examplesDir, example.script)), files,
      width: example.width, height: example.height, light: [example.lightX, example.lightY],
      format: 'bgr', pixels: new Uint8Array(example.input),
    });
    assertSameBytes(painted, example.render, `${example.script} ${example.width}x${example.height}`);
  }
});
