// A 4K picture (the heap grows during the call) and bad input, which the
// module handles as the native library does: never a trap, never an abort,
// and the module keeps working.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertSameBytes, backdrop, badBitmaps, bgrToRgba, examplesDir, loadFlare, loadReference, rgbaToBgr,
} from './support.mjs';

const reference = loadReference();
const classic = fs.readFileSync(path.join(examplesDir, 'classic.flare'));

test('a 4K render grows the heap and gives the native bytes', async () => {
  const flare = await loadFlare();
  const { width, height, lightX, lightY, render } = reference.large;
  const before = flare.module.HEAPU8.length;
  const painted = flare.render({
    script: classic, width, height, light: [lightX, lightY],
    pixels: bgrToRgba(backdrop(width, height), (i) => i & 255),
  });
  assert.ok(flare.module.HEAPU8.length > before, 'the heap did not grow');
  assertSameBytes(rgbaToBgr(painted), render, 'classic at 4K');
  for (let i = 3; i < painted.length; i += 4) {
    if (painted[i] !== ((i >> 2) & 255)) assert.fail(`alpha changed at pixel ${i >> 2}`);
  }
});

test('bad input is handled as natively, and the module goes on working', async () => {
  const flare = await loadFlare();
  const m = flare.module;
  const example = reference.examples.find((e) => e.script === 'classic.flare');
  const renderExample = () => flare.render({
    script: classic, width: example.width, height: example.height,
    light: [example.lightX, example.lightY], format: 'bgr', pixels: new Uint8Array(example.input),
  });

  // DoFlare as a C host calls it: refusals, a script that cannot be opened,
  // a picture of no pixels.
  const params = m._malloc(20);
  const image = m._malloc(12);
  const path = m._malloc(32);
  m.stringToUTF8('/no/such/script.flare', path, 32);
  const setParams = (script, width, height) => {
    const view = new DataView(m.HEAPU8.buffer);
    view.setUint32(params, script, true);
    view.setInt32(params + 4, width, true);
    view.setInt32(params + 8, height, true);
    view.setFloat32(params + 12, 0.5, true);
    view.setFloat32(params + 16, 0.5, true);
  };
  m.HEAPU8.fill(77, image, image + 12);
  setParams(path, 2, 2);
  assert.equal(m._DoFlare(0, image), 1, 'a null record is refused');
  assert.equal(m._DoFlare(params, 0), 1, 'a null image is refused');
  setParams(0, 2, 2);
  assert.equal(m._DoFlare(params, image), 1, 'a null script path is refused');
  setParams(path, 2, 2);
  assert.equal(m._DoFlare(params, image), 0, 'a missing script draws nothing');
  assert.ok(m.HEAPU8.subarray(image, image + 12).every((v) => v === 77), 'the image changed');
  setParams(path, 0, 0);
  assert.equal(m._DoFlare(params, image), 0, 'a 0x0 picture');
  for (const p of [params, image, path]) m._free(p);

  // Through flare.js: no pixels; bitmaps cut short, not square, not bitmaps
  // or not there at all (check.test.mjs compares their warnings with flare
  // check's, and the seeded scenes their pictures with the native ones).
  assert.equal(flare.render({ script: classic, width: 0, height: 0 }).length, 0);
  const painted = flare.render({
    script: badBitmaps.script, files: badBitmaps.files, width: 24, height: 24, light: [0.5, 0.5],
  });
  assert.ok(painted.some((v, i) => i % 4 !== 3 && v > 0), 'simplespot was not drawn');
  assert.equal(flare.check(badBitmaps.script, badBitmaps.files).diagnostics.length > 0, true);

  // Arguments of the wrong kind are refused before anything is drawn.
  const good = { script: classic, width: 4, height: 4, light: [0.5, 0.5] };
  for (const [bad, error] of [
    [{ ...good, width: -1 }, RangeError],
    [{ ...good, height: 1.5 }, RangeError],
    [{ ...good, width: 50000, height: 50000 }, RangeError],
    [{ ...good, pixels: new Uint8Array(10) }, RangeError],
    [{ ...good, pixels: new Array(64).fill(0) }, TypeError],
    [{ ...good, format: 'rgb' }, TypeError],
    [{ ...good, light: [0.5] }, TypeError],
    [{ ...good, script: 42 }, TypeError],
    [{ ...good, files: { 'a.bmp': 'text' } }, TypeError],
    [null, TypeError],
  ]) {
    assert.throws(() => flare.render(bad), error, JSON.stringify(bad)?.slice(0, 80));
  }
  assert.throws(() => flare.elements('', {}, { size: 0 }), RangeError);

  assertSameBytes(renderExample(), example.render, 'classic after the bad input');
});
