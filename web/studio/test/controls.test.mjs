// The page's controls for a script's numbers and parts, in a real browser:
// each edits the text as an author would, is undone in one step, and leaves
// on the canvas the bytes `flare render` writes for the script it made.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  assertDrawnAsNative, bmpToRgba, canvasBytes, decodedByTool, flare, here, openPage, root, startStudio, stopStudio,
} from './support.mjs';

const table = JSON.parse(readFileSync(join(here, '../src/commands.json'), 'utf8'));

let work, folder, script, picture, studio, page;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'flare-studio-controls-'));
  folder = join(work, 'flares');
  mkdirSync(folder);
  cpSync(join(root, 'examples/elements'), join(folder, 'elements'), { recursive: true });
  script = join(folder, 'custom.flare');
  copyFileSync(join(root, 'examples/custom.flare'), script);
  picture = join(folder, 'picture.png');
  copyFileSync(join(root, 'examples/background.png'), picture);
  studio = await startStudio([script, picture], work);
  page = await openPage(studio.url);
});
after(async () => {
  await stopStudio(studio);
  rmSync(work, { recursive: true, force: true });
});

const lines = () => readFileSync(script, 'utf8').split('\n');
const editorLine = (n) => page.evaluate((at) => document.getElementById('editor').view.state.doc.line(at).text, n);
const editorText = () => page.evaluate(() => document.getElementById('editor').view.state.doc.toString());
const light = () => page.getAttribute('#picture', 'data-light');
// Puts the caret at the start of line n (1-based).
async function caretTo(n) {
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+Home');
  for (let i = 1; i < n; ++i) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Home');
}
// Acts, then waits for the full picture of the editor's text as it is then.
async function nextFullFrame(act) {
  await act();
  await page.waitForFunction(() => {
    const c = document.getElementById('picture');
    return c.dataset.frame === 'full' && c.dataset.version === document.getElementById('editor').dataset.version;
  });
}
// The editor's text as a script file in the script's folder (so that its
// bitmaps resolve), for flare render.
function written(name, text) {
  const path = join(folder, name);
  writeFileSync(path, text);
  return path;
}

test('a slider drag edits the line, previews, lands as one undoable step and draws what flare render draws of the saved script', async () => {
  const at = lines().indexOf('size 45') + 1;
  await caretTo(at);
  await page.waitForSelector('#line-controls:not([hidden]) #control-0-slider');
  assert.equal(await page.textContent('#line-controls h2'), `Line ${at}: size`);
  assert.equal(await page.inputValue('#control-0-value'), '45');

  const box = await page.locator('#control-0-slider').boundingBox();
  const y = box.y + box.height / 2;
  const xAt = (v) => box.x + 8 + (box.width - 16) * (v / 100);
  await page.evaluate(() => {
    window.previews = 0;
    new MutationObserver(() => {
      if (document.getElementById('picture').dataset.frame === 'preview') window.previews += 1;
    }).observe(document.getElementById('picture'), { attributes: true, attributeFilter: ['data-renders'] });
  });
  await page.mouse.move(xAt(45), y);
  await page.mouse.down();
  for (let v = 46; v <= 70; v += 4) {
    await page.mouse.move(xAt(v), y);
    await page.waitForFunction((want) => document.querySelectorAll('.cm-line')[want.at - 1].textContent !== 'size 45', { at });
  }
  await page.mouse.move(xAt(70), y);
  await nextFullFrame(() => page.mouse.up());
  const dragged = await editorLine(at);
  const size = Number(dragged.split(' ')[1]);
  assert.match(dragged, /^size \d+$/);
  assert.ok(size >= 66 && size <= 74, dragged);
  assert.ok(await page.evaluate(() => window.previews) > 0, 'previews were drawn during the drag');

  // One step back to 45, one forward again.
  await page.focus('.cm-content');
  await page.keyboard.press('Control+Z');
  assert.equal(await editorLine(at), 'size 45');
  assert.equal(await page.inputValue('#control-0-value'), '45');
  await page.keyboard.press('Control+Shift+Z');
  assert.equal(await editorLine(at), dragged);

  // Keys on the typed value: a step, Shift ten, each one undoable step.
  await page.focus('#control-0-value');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  assert.equal(await editorLine(at), `size ${size + 11}`);
  await page.focus('.cm-content');
  await page.keyboard.press('Control+Z');
  assert.equal(await editorLine(at), `size ${size + 1}`);

  // Alt takes a tenth of a step, on aspect's hundredths.
  const aspectAt = lines().indexOf('aspect 4') + 1;
  await caretTo(aspectAt);
  await page.waitForFunction(() => document.querySelector('#line-controls h2')?.textContent.endsWith('aspect'));
  await page.focus('#control-0-value');
  await page.keyboard.press('Alt+ArrowUp');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await editorLine(aspectAt), 'aspect 3.981');

  await nextFullFrame(() => page.keyboard.press('Control+S'));
  await page.waitForFunction(() => document.getElementById('status').textContent === 'saved custom.flare');
  assert.equal(lines()[at - 1], `size ${size + 1}`);
  await assertDrawnAsNative(page, [script, picture, '--light', await light()], 'after the drag, saved');
  assert.deepEqual(page.errors, []);
});

test('the colour picker writes three decimals, and stands aside for a value outside 0..1', async () => {
  const at = lines().indexOf('color 1 0.8 0.55') + 1;
  await caretTo(at);
  await page.waitForSelector('#control-colour');
  assert.equal(await page.inputValue('#control-colour'), '#ffcc8c');
  await nextFullFrame(() => page.fill('#control-colour', '#336699'));
  assert.equal(await editorLine(at), 'color 0.200 0.400 0.600');
  await assertDrawnAsNative(page, [written('picked.flare', await editorText()), picture, '--light', await light()], 'the picked colour');
  await page.focus('.cm-content');
  await page.keyboard.press('Control+Z');
  assert.equal(await editorLine(at), 'color 1 0.8 0.55');

  // Typed out of range: kept, the picker disabled and saying why.
  await caretTo(at);
  await page.keyboard.press('Shift+End');
  await page.keyboard.type('color 2 0.5 0.25');
  await page.waitForFunction(() => document.getElementById('control-colour')?.disabled);
  assert.match(await page.textContent('#control-colour-note'), /outside 0\.\.1/);
  assert.equal(await page.inputValue('#control-0-value'), '2');
  await page.keyboard.press('Control+Z');
  assert.deepEqual(page.errors, []);
});

test('the list of draws: rows in order with their lines, the element alone on hover, hidden by commenting its line', async () => {
  const text = await editorText();
  const drawLines = text.split('\n').map((l, i) => [l, i + 1]).filter(([l]) => l.startsWith('drawflare '));
  await page.waitForFunction((n) => document.querySelectorAll('#draws li').length === n, drawLines.length);
  const rows = await page.$$eval('#draws li', (items) => items.map((li) => [li.querySelector('.row span').textContent, Number(li.dataset.line)]));
  assert.deepEqual(rows, drawLines.map(([l, n]) => [l.slice('drawflare '.length), n]));

  // Clicking a row selects its line.
  const [, streakLine] = drawLines.find(([l]) => l === 'drawflare streak');
  await page.click(`#draws li[data-line="${streakLine}"] .row`);
  assert.equal(await page.evaluate(() => {
    const { state } = document.getElementById('editor').view;
    return state.sliceDoc(state.selection.main.from, state.selection.main.to);
  }), 'drawflare streak');

  // Hovering shows that draw alone: the script with every other draw commented.
  await page.hover(`#draws li[data-line="${streakLine}"] .row`);
  await page.waitForSelector('#picture[data-frame="solo"]');
  const solo = text.split('\n').map((l, i) => (l.startsWith('drawflare ') && i + 1 !== streakLine ? ';' : l)).join('\n');
  const out = join(work, 'solo.bmp');
  execFileSync(flare, ['render', written('solo.flare', solo), picture, '--light', await light(), '-o', out]);
  assert.ok((await canvasBytes(page, 'preview')).equals(bmpToRgba(readFileSync(out)).rgba), 'the element alone');
  await page.mouse.move(0, 0);
  await page.waitForSelector('#preview[hidden]', { state: 'attached' });

  // Hidden: the line commented, the picture without it; undone in one step.
  await nextFullFrame(() => page.uncheck(`#draws li[data-line="${streakLine}"] input.shown`));
  assert.equal(await editorLine(streakLine), ';drawflare streak');
  assert.ok(await page.isChecked(`#draws li[data-line="${streakLine}"] input.shown`) === false, 'the row stays, unticked');
  await assertDrawnAsNative(page, [written('hidden.flare', await editorText()), picture, '--light', await light()], 'without the streak');
  await nextFullFrame(() => page.check(`#draws li[data-line="${streakLine}"] input.shown`));
  assert.equal(await editorLine(streakLine), 'drawflare streak');
  await page.focus('.cm-content');
  await page.keyboard.press('Control+Z');
  assert.equal(await editorLine(streakLine), ';drawflare streak');
  await page.keyboard.press('Control+Z');
  assert.equal(await editorText(), text);
  assert.deepEqual(page.errors, []);
});

test('editor help: completion and hover descriptions from the command table, search, and palette lines placed after a block comment', async () => {
  await caretTo(1);
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('setb');
  await page.waitForSelector('.cm-tooltip-autocomplete');
  assert.deepEqual(await page.$$eval('.cm-tooltip-autocomplete .cm-completionLabel', (o) => o.map((x) => x.textContent)), ['setbrightness']);
  await page.keyboard.press('Enter');
  assert.equal((await editorText()).split('\n').at(-1), 'setbrightness');
  await page.keyboard.press('Shift+Home');
  await page.keyboard.type('drawflare hex');
  await page.waitForSelector('.cm-tooltip-autocomplete');
  assert.ok((await page.textContent('.cm-tooltip-autocomplete')).includes('hexghost'), 'registered elements too');
  await page.keyboard.press('Escape');

  // Hover over a command word: its line from the table.
  const location = table.commands.find((c) => c.name === 'location');
  const word = page.locator('.cm-line', { hasText: /^location axis 0$/ }).first();
  await word.scrollIntoViewIfNeeded();
  const [x, y] = await word.evaluate((line) => {
    const range = document.createRange();
    range.setStart(line.firstChild.firstChild ?? line.firstChild, 2);
    range.setEnd(line.firstChild.firstChild ?? line.firstChild, 3);
    const r = range.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(x, y);
  await page.waitForSelector('.cm-command-help');
  const help = await page.textContent('.cm-command-help');
  assert.ok(help.startsWith('location axis|absolute ') && help.endsWith(`: ${location.description}`), help);

  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+F');
  await page.waitForSelector('.cm-search input[name="search"]');
  await page.keyboard.press('Escape');

  // A block comment at the end; the caret inside it: the palette's line
  // goes after the comment's last line, where it runs.
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Shift+Home');
  await page.keyboard.type('{ a note\non two lines }');
  await page.keyboard.press('ArrowUp');
  await page.click('#palette button[aria-label="Insert drawflare simplespot"]');
  assert.deepEqual((await editorText()).split('\n').slice(-3), ['{ a note', 'on two lines }', 'drawflare simplespot']);
  assert.deepEqual(page.errors, []);
});

test('the light: a marker on the picture, moves undone with Ctrl+Z there, Ctrl snapping to the centre, a hint for far values', async () => {
  await page.fill('#light-x', '0.3');
  await page.fill('#light-y', '0.3');
  await page.press('#light-y', 'Enter');
  await page.waitForSelector('#picture[data-frame="full"][data-light="0.3,0.3"]');
  const stage = await page.locator('#stage').boundingBox();
  const marker = await page.locator('#light-marker').boundingBox();
  assert.ok(Math.abs(marker.x - (stage.x + stage.width * 0.3)) < 1.5 && Math.abs(marker.y - (stage.y + stage.height * 0.3)) < 1.5);

  await page.mouse.move(stage.x + stage.width * 0.7, stage.y + stage.height * 0.6);
  await page.mouse.down();
  await page.mouse.move(stage.x + stage.width * 0.52, stage.y + stage.height * 0.49);
  await page.keyboard.down('Control');
  await page.mouse.move(stage.x + stage.width * 0.52, stage.y + stage.height * 0.48);
  await page.mouse.up();
  await page.keyboard.up('Control');
  const fullAt = (where) => page.waitForSelector(`#picture[data-frame="full"][data-light="${where}"]`);
  await fullAt('0.5,0.5');
  await page.keyboard.press('Control+Z');
  await fullAt('0.3,0.3');
  assert.equal(await page.inputValue('#light-x'), '0.3');
  await page.keyboard.press('Control+Shift+Z');
  await fullAt('0.5,0.5');

  await page.fill('#light-x', '5');
  await nextFullFrame(() => page.press('#light-x', 'Enter'));
  assert.match(await page.textContent('#light-help'), /outside the usual range/);
  assert.ok(await page.$eval('#light-x', (e) => e.classList.contains('out-of-range')));
  await page.focus('#picture');
  await page.keyboard.press('Control+Z');
  await fullAt('0.5,0.5');
  assert.doesNotMatch(await page.textContent('#light-help'), /outside/);
  assert.deepEqual(page.errors, []);
});

test('before and after, the flare layer download, and a megabyte of junk pasted: a capped list of diagnostics', async () => {
  await page.check('#before');
  await page.waitForSelector('#picture[data-frame="before"]');
  assert.ok((await canvasBytes(page)).equals(decodedByTool(picture).rgba), 'the picture without the flare');
  await nextFullFrame(() => page.uncheck('#before'));

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-layer')]);
  assert.equal(download.suggestedFilename(), 'custom-on-picture-flare.png');
  const layer = join(work, 'layer.png');
  copyFileSync(await download.path(), layer);
  assert.equal(readFileSync(layer)[25], 2, 'an RGB PNG, as the tool writes it');
  const expected = join(work, 'layer.bmp');
  execFileSync(flare, ['render', written('layer.flare', await editorText()), picture, '--flare-only', '--light', await light(), '-o', expected]);
  assert.ok(decodedByTool(layer).rgba.equals(bmpToRgba(readFileSync(expected)).rgba), 'the layer is --flare-only');

  const junk = Array.from({ length: 60000 }, (_, i) => `junk${i} x`).join('\n').slice(0, 1 << 20);
  await caretTo(1);
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.querySelector('.cm-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, junk);
  await page.waitForFunction(() => Number(document.getElementById('diagnostics').dataset.count) > 50000, null, { timeout: 60000 });
  const count = Number(await page.getAttribute('#diagnostics', 'data-count'));
  assert.equal(await page.locator('#diagnostics li button').count(), 200);
  assert.equal(await page.textContent('#diagnostics li.more'), `… and ${count - 200} more (${count} in all; the first 200 are listed and marked)`);
  // The caret (at the end of the paste) is still in view once they are shown.
  assert.ok(await page.evaluate(() => {
    const { view } = document.getElementById('editor');
    const caret = view.coordsAtPos(view.state.selection.main.head);
    const pane = view.scrollDOM.getBoundingClientRect();
    return caret !== null && caret.top >= pane.top && caret.bottom <= pane.bottom;
  }), 'the caret stays in view');
  assert.deepEqual(page.errors, []);
});
