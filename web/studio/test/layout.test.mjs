// The page in windows of every size, and pictures of every shape: each
// control reachable, the picture fitted, zoomed and panned, and the tool's
// picture limit. Screenshots of each window stay in the test's output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artefacts, flare, openPage, root, solidPng, startStudio, stopStudio } from './support.mjs';

let work, script, picture, studio;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'flare-studio-layout-'));
  cpSync(join(root, 'examples/elements'), join(work, 'elements'), { recursive: true });
  script = join(work, 'custom.flare');
  copyFileSync(join(root, 'examples/custom.flare'), script);
  picture = join(work, 'picture.png');
  copyFileSync(join(root, 'examples/background.png'), picture);
  studio = await startStudio([script, picture], work);
  mkdirSync(artefacts, { recursive: true });
});
after(async () => {
  await stopStudio(studio);
  rmSync(work, { recursive: true, force: true });
});

// Every control the page shows, each scrolled to and found on top at its
// centre, inside the window: what cannot be reached so is listed.
async function unreachable(page) {
  const count = await page.evaluate(() => {
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && getComputedStyle(e).opacity !== '0';
    const all = [...document.querySelectorAll('button, input, select, label.picker, .cm-scroller, #picture')].filter(shown);
    all.forEach((e, i) => { e.dataset.reach = String(i); });
    return all.length;
  });
  const missed = [];
  for (let i = 0; i < count; ++i) {
    const control = page.locator(`[data-reach="${i}"]`);
    await control.scrollIntoViewIfNeeded();
    const reached = await control.evaluate((e) => {
      const box = e.getBoundingClientRect();
      const [x, y] = [box.left + Math.min(box.width / 2, 20), box.top + box.height / 2];
      const top = document.elementFromPoint(x, y);
      const inside = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight && box.width > 0 && box.height > 0;
      return inside && (top === e || e.contains(top) || top?.closest('label') === e || (e.labels && [...e.labels].includes(top)));
    });
    if (!reached) missed.push(await control.evaluate((e) => e.outerHTML.slice(0, 90)));
  }
  return missed;
}

test('800x600, a phone and 2560x1440: every control reachable, the editor tall enough to edit in', async () => {
  for (const [name, options] of [
    ['800x600', { viewport: { width: 800, height: 600 } }],
    ['phone-390x844', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 }],
    ['2560x1440', { viewport: { width: 2560, height: 1440 } }],
  ]) {
    const page = await openPage(studio.url, options);
    // The caret on a colour line, so that its fields are shown too.
    await page.locator('.cm-content').click();
    await page.keyboard.press('Control+Home');
    for (let i = 0; i < 17; ++i) await page.keyboard.press('ArrowDown');
    await page.waitForSelector('#control-colour');
    const editor = await page.locator('#editor').boundingBox();
    assert.ok(editor.height >= 200, `${name}: the editor is ${editor.height} pixels tall`);
    // The picture fits its pane.
    const [pane, stage] = await Promise.all([page.locator('#drop').boundingBox(), page.locator('#stage').boundingBox()]);
    assert.ok(stage.width <= pane.width + 1 && stage.height <= pane.height + 1, `${name}: the picture fits its pane`);
    assert.deepEqual(await unreachable(page), [], name);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(artefacts, `layout-${name}.png`), fullPage: true });
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});

test('a portrait and a 16000x8000 picture fitted, zoomed and panned; a picture beyond the tool\'s limit refused', async () => {
  const page = await openPage(studio.url, { viewport: { width: 1280, height: 800 } });
  const boxes = () => Promise.all(['#drop', '#stage', 'h1'].map((s) => page.locator(s).boundingBox()));
  const fits = ([pane, stage]) => stage.width <= pane.width + 1 && stage.height <= pane.height + 1
    && stage.x >= pane.x - 1 && stage.y >= pane.y - 1;

  const portrait = join(work, 'portrait.png');
  execFileSync(flare, ['render', '--flare-only', '--size', '1000x1500', '-o', portrait]);
  await page.setInputFiles('#picture-file', portrait);
  await page.waitForSelector('#picture[data-frame="full"][data-picture="portrait.png"]');
  let [pane, stage, heading] = await boxes();
  assert.ok(fits([pane, stage]), 'the portrait fits');
  assert.ok(Math.abs(stage.height - pane.height) <= 1, 'filling the pane\'s height');
  assert.ok(heading.y >= 0 && await page.evaluate(() => window.scrollY) === 0, 'the header stays');
  assert.match(await page.textContent('#picture-name'), /^on portrait\.png \(1000x1500\)$/);

  const wide = solidPng(join(work, 'wide.png'), 16000, 8000);
  await page.setInputFiles('#picture-file', wide);
  await page.waitForSelector('#picture[data-frame="full"][data-picture="wide.png"]', { timeout: 180000 });
  [pane, stage] = await boxes();
  assert.ok(fits([pane, stage]), 'the wide picture fits');
  assert.ok(Math.abs(stage.width - pane.width) <= 1, 'filling the pane\'s width');

  // Zoomed in at the pane's centre, then panned with a middle-button drag.
  for (let i = 0; i < 6; ++i) await page.click('#zoom-in');
  [pane, stage] = await boxes();
  assert.ok(stage.width > pane.width * 3, 'zoomed in');
  const scrolled = () => page.$eval('#drop', (d) => [d.scrollLeft, d.scrollTop]);
  const [left, top] = await scrolled();
  assert.ok(left > 0 && top > 0, 'zoomed at the centre, not the corner');
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await page.mouse.down({ button: 'middle' });
  await page.mouse.move(pane.x + pane.width / 2 - 200, pane.y + pane.height / 2 - 100, { steps: 4 });
  await page.mouse.up({ button: 'middle' });
  assert.deepEqual(await scrolled(), [left + 200, top + 100], 'panned by the drag');
  assert.equal(await page.getAttribute('#picture', 'data-frame'), 'full', 'a pan does not move the light');
  // With Pan down, the left button (a finger, on a phone) pans too.
  const lightBefore = await page.getAttribute('#picture', 'data-light');
  await page.click('#pan');
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await page.mouse.down();
  await page.mouse.move(pane.x + pane.width / 2 + 50, pane.y + pane.height / 2 + 40, { steps: 3 });
  await page.mouse.up();
  assert.deepEqual(await scrolled(), [left + 150, top + 60]);
  assert.equal(await page.getAttribute('#picture', 'data-light'), lightBefore);
  await page.click('#pan');
  await page.click('#zoom-1');
  assert.equal(await page.$eval('#stage', (s) => s.style.width), '16000px');
  await page.click('#zoom-fit');
  [pane, stage] = await boxes();
  assert.ok(fits([pane, stage]), 'fitted again');

  // A drag shows previews of their own size, scaled over the full canvas.
  await page.mouse.move(stage.x + stage.width * 0.4, stage.y + stage.height * 0.4);
  await page.mouse.down();
  await page.mouse.move(stage.x + stage.width * 0.5, stage.y + stage.height * 0.6);
  await page.waitForSelector('#picture[data-frame="preview"]');
  assert.deepEqual(await page.$eval('#preview', (c) => [c.width, c.height, c.hidden]), [1280, 640, false]);
  assert.deepEqual(await page.$eval('#picture', (c) => [c.width, c.height]), [16000, 8000]);
  await page.mouse.up();
  await page.waitForSelector('#picture[data-frame="full"][data-size="16000x8000"]', { timeout: 120000 });

  // One pixel wider than the tool reads: refused by both, the picture kept.
  const tooWide = solidPng(join(work, 'too-wide.png'), 32769, 1);
  assert.throws(() => execFileSync(flare, ['render', script, tooWide, '-o', join(work, 'x.png')], { stdio: 'pipe' }), /at most 32768 pixels a side/);
  await page.setInputFiles('#picture-file', tooWide);
  await page.waitForFunction(() => /too large/.test(document.getElementById('status').textContent));
  assert.match(await page.textContent('#status'), /^too-wide\.png: the picture is too large \(32769x1; the studio takes at most 32768 pixels a side and 134217728 pixels in all, as flare render\)$/);
  assert.equal(await page.getAttribute('#picture', 'data-picture'), 'wide.png');
  await page.screenshot({ path: join(artefacts, 'wide-picture.png') });
  assert.deepEqual(page.errors, []);
  await page.close();
});
