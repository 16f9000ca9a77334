// check gives the lines of `flare check`, on the scripts the tool's own tests
// check, on the examples, and on the newer kinds of warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  badBitmaps, exampleFiles, examplesDir, listFacts, loadFlare, nativeDir, solidBmp,
} from './support.mjs';

const tool = process.env.FLARE_TOOL ?? path.join(nativeDir, 'tools/flare/flare');

const list = await listFacts();
const longLine = `;${'x'.repeat(298)}size 50\n`;
const cases = [
  {
    name: 'mistakes',
    script: 'bad.flare',
    files: {
      'bad.flare': '; a script full of mistakes\ndrawflar simplespot\ndrawflare simplespt\n' +
        'color 1 0.5\nsize big\nregisterflare wide\nwide.bmp\nregisterflare missing\nnothere.bmp\n' +
        `registerflare text\nnotabmp.bmp\ndrawflare  simplespot\n${longLine}size 10\n` +
        'setrotation 90\n{ an open comment\ndrawflare simplespot\n',
      'wide.bmp': solidBmp(16, 8),
      'notabmp.bmp': 'this is text',
    },
  },
  {
    name: 'a full list',
    script: 'full.flare',
    files: {
      // One registration more than the list has places for.
      'full.flare': Array.from({ length: list.free + 1 }, (_, i) => `registerflare e${i}\ndot.bmp\n`)
        .join(''),
      'dot.bmp': solidBmp(4, 4),
    },
  },
  {
    name: 'a bitmap beside the script in a folder of its own',
    script: 'look/dot.flare',
    files: {
      'look/dot.flare': 'registerflare dot\nart/dot.bmp\nlocation axis 0\nsize 50\ndrawflare dot\n',
      'look/art/dot.bmp': solidBmp(8, 8),
    },
  },
  {
    name: 'numbers cut short, names registered twice, Ctrl-Z',
    script: 'newer.flare',
    files: {
      'newer.flare': 'setbrightness 0,5\nsize 2O\naspect 1/3\nlocation axis 0x10\n' +
        'registerflare simplespot\ndot.bmp\nregisterflare dot\nnot a bmp.bmp\n' +
        'setrotation abs 1e\ncolor 1e 0.5 0.25\n\x1a\ndrawflar after the end\n',
      'dot.bmp': solidBmp(6, 6),
    },
  },
  {
    name: 'bitmaps cut short, not square, not bitmaps, missing',
    script: 'bad-bitmaps.flare',
    files: { 'bad-bitmaps.flare': badBitmaps.script, ...badBitmaps.files },
  },
  {
    name: 'mode words a short argument changed, a line of exactly 299 bytes, control bytes',
    script: 'modes.flare',
    files: {
      'modes.flare': Buffer.concat([
        Buffer.from('setrotation axis 20\nsetrotation 30\nlocation axis 0.5\nlocation 0.5 0.5\n' +
          `location axis\nsetrotation\n;${'x'.repeat(298)}\ndrawflare \x1b]0;title\x07\n`, 'latin1'),
        Buffer.from([0x64, 0x72, 0x61, 0x77, 0x66, 0x6c, 0x61, 0x72, 0x65, 0x20, 0x61, 0x9b, 0x62,
          0xc2, 0x9b, 0x63, 0xe9, 0xc3, 0xa9, 0x0a]),
      ]),
    },
  },
  {
    name: 'a Ctrl-Z that only ends the file',
    script: 'ends.flare',
    files: { 'ends.flare': 'size 1\n\x1a\n' },
  },
];
for (const name of fs.readdirSync(examplesDir).filter((n) => n.endsWith('.flare')).sort()) {
  const files = { [name]: fs.readFileSync(path.join(examplesDir, name)) };
  for (const [bitmap, bytes] of Object.entries(exampleFiles())) files[bitmap] = bytes;
  cases.push({ name, script: name, files });
}

function nativeLines({ script, files }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flare-check-'));
  try {
    for (const [name, bytes] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), bytes);
    }
    const run = spawnSync(tool, ['check', script], { cwd: dir, encoding: 'utf8' });
    assert.ok(run.status === 0 || run.status === 1, `flare check failed: ${run.stderr}`);
    return run.stderr.split('\n').filter((line) => line !== '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('check reports what flare check reports, line for line', async () => {
  const flare = await loadFlare();
  for (const c of cases) {
    // The script's folder is the folder flare.js runs it in: its bitmaps are
    // keyed relative to that folder.
    const folder = path.posix.dirname(c.script);
    const files = {};
    for (const [name, bytes] of Object.entries(c.files)) {
      if (name === c.script) continue;
      files[folder === '.' ? name : path.posix.relative(folder, name)] =
        typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes;
    }
    const script = c.files[c.script];
    const report = flare.check(typeof script === 'string' ? script : new Uint8Array(script), files);
    const lines = report.diagnostics.map((d) => `${c.script}:${d.line}: warning: ${d.message}`);
    assert.deepEqual(lines, nativeLines(c), c.name);
  }
});

test('check lists the bitmaps a script asks for, as it wrote them', async () => {
  const flare = await loadFlare();
  // Registered, missing, registered again under a name the list has,
  // refused for the full list: every path, in order, trimmed.
  const fill = Array.from({ length: list.free }, (_, i) => `registerflare e${i}\ndot.bmp\n`).join('');
  const report = flare.check('registerflare a\n  art/a.bmp \nregisterflare b\n/abs/b.bmp\n' +
    `registerflare a\nart/a.bmp\n${fill}registerflare last\nart/last.bmp\nregisterflare end\n`,
    { 'art/a.bmp': solidBmp(4, 4), 'dot.bmp': solidBmp(4, 4) });
  assert.deepEqual(report.bitmaps,
    ['art/a.bmp', '/abs/b.bmp', 'art/a.bmp', ...Array(list.free).fill('dot.bmp'), 'art/last.bmp']);
});

test('elements lists the built-ins and the registered elements, each with a thumbnail', async () => {
  const flare = await loadFlare();
  const elements = flare.elements('registerflare dot\ndot.bmp\nregisterflare wide\nwide.bmp\n',
    { 'dot.bmp': solidBmp(8, 8), 'wide.bmp': solidBmp(8, 4) }, { size: 32 });
  assert.ok(list.builtIns.length > 0, 'an empty script has no built-ins to draw');
  assert.deepEqual(elements.map((e) => e.name), [...list.builtIns, 'dot']);
  for (const { name, thumbnail } of elements) {
    assert.equal(thumbnail.width, 32);
    assert.equal(thumbnail.height, 32);
    assert.equal(thumbnail.data.length, 32 * 32 * 4);
    // White on black: the same value in every colour channel, opaque, and
    // something drawn.
    const d = thumbnail.data;
    for (let i = 0; i < d.length; i += 4) {
      assert.ok(d[i] === d[i + 1] && d[i] === d[i + 2] && d[i + 3] === 255, `${name}: pixel ${i / 4}`);
    }
    assert.ok(d.some((v, i) => i % 4 === 0 && v > 0), `${name}: nothing drawn`);
  }
});
