// The module with threads draws its renders in bands of rows on a pool of
// threads, and gives the single-threaded module's bytes: the seeded random
// scenes, the examples and a 4K picture, on two to five threads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertListKeepsScenes, assertSameBytes, backdrop, bgrToRgba, exampleFiles, examplesDir, loadThreadedFlare, loadReference,
  rgbaToBgr, sceneBitmapFiles, sceneScript,
} from './support.mjs';

const reference = loadReference();
const sceneBitmaps = sceneBitmapFiles();

test('the threads asked for are the threads used, up to the pool', async () => {
  for (const [asked, expected] of [[2, 2], [3, 3], [5, 5], [64, 5]]) {
    const flare = await loadThreadedFlare(asked);
    assert.equal(flare.threads, expected, `${asked} asked for`);
    flare.close();
  }
});

test('renders on threads give the single-threaded bytes on every seeded scene', async () => {
  for (const threads of [2, 5]) {
    const flare = await loadThreadedFlare(threads);
    assert.equal(flare.threads, threads);
    for (const scene of reference.scenes) {
      const options = {
        script: sceneScript(scene), files: sceneBitmaps, width: scene.width, height: scene.height,
        light: [scene.lightX, scene.lightY],
      };
      const what = `${scene.script} on ${threads} threads`;
      const bgr = flare.render({ ...options, format: 'bgr', pixels: new Uint8Array(scene.input) });
      assertSameBytes(bgr, scene.render, what);
      if (threads === 5) {
        const rgba = flare.render({ ...options, format: 'rgba', pixels: bgrToRgba(scene.input) });
        assertSameBytes(rgbaToBgr(rgba), scene.render, `${what} (rgba)`);
      }
    }
    flare.close();
  }
});

test('a list on threads keeps what the scenes register, as the host\'s list does', async () => {
  const flare = await loadThreadedFlare(3);
  const list = flare.newList();
  assertListKeepsScenes(list, reference.scenes, sceneBitmaps);
  list.dispose();
  flare.close();
});

test('the examples on threads give the single-threaded bytes', async () => {
  const flare = await loadThreadedFlare(5);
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
  flare.close();
});

// The heap grows during the render, on whichever thread allocates first: the
// calling thread's view of it must be taken afresh.
test('a 4K render on threads grows the heap and gives the single-threaded bytes', async () => {
  const flare = await loadThreadedFlare(5);
  const { width, height, lightX, lightY, render } = reference.large;
  const before = flare.heap().length;
  for (let round = 0; round < 2; ++round) {
    const painted = flare.render({
      script: fs.readFileSync(path.join(examplesDir, 'classic.flare')), width, height,
      light: [lightX, lightY], format: 'bgr', pixels: backdrop(width, height),
    });
    assertSameBytes(painted, render, `classic at 4K, render ${round + 1}`);
  }
  assert.ok(flare.heap().length > before, 'the heap did not grow');
  flare.close();
});
