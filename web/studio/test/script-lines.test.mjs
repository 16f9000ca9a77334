// The page's reading of a script's lines (for the list of draws and the
// palette's insertions) against the interpreter's own, as `flare check`
// reports it: every drawflare of an unknown element that runs is named in
// a warning at its line, and none that does not run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { draws, insertionLine, readLines } from '../src/script-lines.js';
import { flare } from './support.mjs';

// Lines that are hard to read right: a draw beyond a long comment's 299
// bytes, a block comment, a registerflare line of exactly 299 bytes (its
// path is the empty line its line feed leaves, so the next line is read
// again), a path that looks like a block comment, capitals and two spaces,
// a Ctrl-Z that ends the script.
const tricky = [
  'size 1',
  `;${'x'.repeat(298)}drawflare nosuch1`,
  '{ a block',
  'drawflare nosuch2',
  'still the block }',
  'registerflare one',
  '{not a comment.bmp',
  'drawflare nosuch3',
  `registerflare ${'n'.repeat(285)}`,
  '{this one is',
  'drawflare nosuch4',
  'closed }',
  'DrawFlare NoSuch5',
  'drawflare  nosuch6',
  'drawflare nosuch7\x1a',
  'drawflare nosuch8',
];
const ran = (text) => {
  const dir = mkdtempSync(join(tmpdir(), 'flare-script-lines-'));
  try {
    writeFileSync(join(dir, 's.flare'), text);
    const { stderr } = spawnSync(flare, ['check', 's.flare'], { cwd: dir, encoding: 'utf8' });
    return [...stderr.matchAll(/^s\.flare:(\d+): warning: drawflare: no element named '([^']*)'/gm)]
      .map((m) => [Number(m[1]), m[2].toLowerCase()]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
};

test('the draws the page lists are the ones the interpreter runs', () => {
  const text = tricky.join('\n');
  const listed = draws(readLines(text)).filter((d) => !d.hidden).map((d) => [d.line + 1, d.name]);
  assert.deepEqual(listed, ran(text));
  assert.ok(listed.length >= 4, JSON.stringify(listed));
});

test('a line inserted after any line of the script runs', () => {
  const lines = tricky.slice(0, 14);
  for (let caret = 0; caret < lines.length; ++caret) {
    const after = insertionLine(readLines(lines.join('\n')), caret);
    const text = [...lines.slice(0, after + 1), 'drawflare inserted', ...lines.slice(after + 1)].join('\n');
    assert.ok(ran(text).some(([, name]) => name === 'inserted'), `after line ${caret + 1} (put after ${after + 1})`);
  }
});
