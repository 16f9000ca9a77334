// Saving never loses work: two tabs on one server, a file changed behind
// the page's back, a server that has stopped, names that are no scripts,
// and "(edited)" following undo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, root, startStudio, stopStudio } from './support.mjs';

let work, script, picture, studio;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'flare-studio-saving-'));
  mkdirSync(join(work, 'flares'));
  cpSync(join(root, 'examples/elements'), join(work, 'flares/elements'), { recursive: true });
  script = join(work, 'flares/custom.flare');
  copyFileSync(join(root, 'examples/custom.flare'), script);
  picture = join(work, 'flares/picture.png');
  copyFileSync(join(root, 'examples/background.png'), picture);
  studio = await startStudio([script, picture], work);
});
after(async () => {
  await stopStudio(studio);
  rmSync(work, { recursive: true, force: true });
});

// Types at the end of the script.
async function append(page, text) {
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}
const status = (page) => page.textContent('#status');
const waitStatus = (page, pattern) => page.waitForFunction(
  (source) => new RegExp(source).test(document.getElementById('status').textContent), pattern.source);

test('two tabs: the second save is refused, not lost, and goes under a new name; a file changed on disk is overwritten only when asked', async () => {
  const original = readFileSync(script, 'utf8');
  const first = await openPage(studio.url);
  const second = await openPage(studio.url);

  await append(first, '\n; first tab');
  assert.equal(await first.textContent('#script-name'), 'custom.flare (edited)');
  await first.keyboard.press('Control+S');
  await waitStatus(first, /^saved custom\.flare$/);
  assert.equal(readFileSync(script, 'utf8'), `${original}\n; first tab`);
  assert.equal(await first.textContent('#script-name'), 'custom.flare');

  // The second tab still holds the version before: its save is refused.
  await append(second, '\n; second tab');
  await second.keyboard.press('Control+S');
  await second.waitForSelector('#conflict:not([hidden])');
  assert.match(await status(second), /^not saved: custom\.flare changed on disk since this page read it/);
  assert.ok(await second.$eval('#status', (e) => e.classList.contains('failed')));
  assert.equal(readFileSync(script, 'utf8'), `${original}\n; first tab`, "the first tab's edit stays");
  assert.equal(await second.textContent('#script-name'), 'custom.flare (edited)');

  // Under a new name: one that is no script is refused, a .flare one saved;
  // from then on that tab saves there, and the first tab still saves its own.
  await second.click('#conflict-save-as');
  await second.fill('#save-name', 'pic.png');
  await second.click('#save-as-confirm');
  await waitStatus(second, /ending in \.flare/);
  await second.fill('#save-name', 'second.flare');
  await second.press('#save-name', 'Enter');
  await waitStatus(second, /^saved second\.flare$/);
  const secondFile = join(work, 'flares/second.flare');
  assert.equal(readFileSync(secondFile, 'utf8'), `${original}\n; second tab`);
  assert.equal(await second.textContent('#script-name'), 'second.flare');
  assert.ok(await second.isHidden('#conflict'));
  await append(second, '\n; again');
  await second.keyboard.press('Control+S');
  await waitStatus(second, /^saved second\.flare$/);
  assert.equal(readFileSync(secondFile, 'utf8'), `${original}\n; second tab\n; again`);
  assert.equal(readFileSync(script, 'utf8'), `${original}\n; first tab`);

  // Changed by another program: the first tab is refused, then overwrites
  // when the author says so.
  writeFileSync(script, 'size 5\n');
  await append(first, '\n; overwrite');
  await first.keyboard.press('Control+S');
  await first.waitForSelector('#conflict:not([hidden])');
  assert.equal(readFileSync(script, 'utf8'), 'size 5\n');
  await first.click('#conflict-overwrite');
  await waitStatus(first, /^saved custom\.flare$/);
  assert.equal(readFileSync(script, 'utf8'), `${original}\n; first tab\n; overwrite`);

  // Or reloads it, dropping the edit (which Ctrl+Z brings back).
  writeFileSync(script, 'size 6\n');
  await append(first, '\n; dropped');
  await first.keyboard.press('Control+S');
  await first.waitForSelector('#conflict:not([hidden])');
  await first.click('#conflict-reload');
  await waitStatus(first, /^reloaded custom\.flare/);
  assert.equal(await first.locator('.cm-content').textContent(), 'size 6');
  assert.equal(await first.textContent('#script-name'), 'custom.flare');
  await first.locator('.cm-content').click();
  await first.keyboard.press('Control+Z');
  assert.match(await first.locator('.cm-content').textContent(), /; dropped$/);
  assert.deepEqual([...first.errors, ...second.errors], []);
  await first.close();
  await second.close();
});

test('"(edited)" goes when undo returns to the saved text; a preset over an edit asks first; a save with the server stopped says so and keeps the edit', async () => {
  writeFileSync(script, readFileSync(join(root, 'examples/custom.flare')));
  writeFileSync(join(work, 'flares/beside.flare'), 'size 30\ndrawflare simplespot\n');
  const own = await startStudio([script, picture], work);
  const page = await openPage(own.url);
  try {
    await append(page, '\nsize 7');
    assert.equal(await page.textContent('#script-name'), 'custom.flare (edited)');
    await page.keyboard.press('Control+Z');
    assert.equal(await page.textContent('#script-name'), 'custom.flare');
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await page.textContent('#script-name'), 'custom.flare (edited)');

    // The presets: the scripts beside it and the bundled examples. Opening one
    // over the edit asks; declined, nothing changes.
    const options = await page.$$eval('#presets option', (o) => o.map((x) => x.value));
    assert.ok(options.includes('beside:beside.flare') && options.includes('beside:custom.flare'), options.join());
    assert.ok(options.includes('example:classic.flare') && options.includes('example:custom.flare'), options.join());
    const text = await page.locator('.cm-content').textContent();
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.selectOption('#presets', 'beside:beside.flare');
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.cm-content').textContent(), text);

    // Stopped server: the page says the save failed; the edit stays unsaved.
    await stopStudio(own);
    await page.keyboard.press('Control+S');
    await waitStatus(page, /^not saved: flare studio does not answer/);
    assert.ok(await page.$eval('#status', (e) => e.classList.contains('failed') && e.getAttribute('role') === 'alert'));
    assert.equal(await page.textContent('#script-name'), 'custom.flare (edited)');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await stopStudio(own);
  }
});

test('a bundled example opened from the page draws with its own bitmaps and is saved only under a name of its own', async () => {
  const page = await openPage(studio.url);
  await page.selectOption('#presets', 'example:custom.flare');
  await waitStatus(page, /^opened the example custom\.flare/);
  // Its bitmaps come from the examples: all four registered, none missing.
  await page.waitForFunction(() => document.querySelectorAll('#palette button').length >= 4
    && [...document.querySelectorAll('#palette button')].some((b) => b.getAttribute('aria-label') === 'Insert drawflare hexghost'));
  assert.equal(await page.textContent('#problems'), '');
  await page.keyboard.press('Control+S');
  assert.ok(await page.isVisible('#save-form'));
  await page.fill('#save-name', 'mine.flare');
  await page.click('#save-as-confirm');
  await waitStatus(page, /^saved mine\.flare$/);
  assert.deepEqual(readFileSync(join(work, 'flares/mine.flare')), readFileSync(join(root, 'examples/custom.flare')));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a script with CRLF line ends keeps them: the page edits and saves its bytes', async () => {
  const crlf = join(work, 'flares/crlf.flare');
  writeFileSync(crlf, 'size 30\r\ndrawflare simplespot\r\n');
  const own = await startStudio([crlf, picture], work);
  const page = await openPage(own.url);
  try {
    await append(page, 'size 40');
    await page.keyboard.press('Control+S');
    await waitStatus(page, /^saved crlf\.flare$/);
    assert.equal(readFileSync(crlf, 'latin1'), 'size 30\r\ndrawflare simplespot\r\nsize 40');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
    await stopStudio(own);
  }
});
