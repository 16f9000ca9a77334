// What each line of a script is, read as the interpreter reads it: blank,
// a comment (';' or a '{ ... }' block), the path line after registerflare,
// or a command word and its argument. The controls, the element list and
// the palette work from this, so that they agree with what is drawn.

const SPACE = /^[\t\n\v\f\r ]*/;

// The interpreter reads at most 299 bytes at a time: a longer line is
// several lines to it. The pieces of one line of text, each { text, at }
// (at: its offset in the line); the bytes are UTF-8, as the page saves them.
const PIECE_BYTES = 299;
function pieces(line, last) {
  if (line.length * 3 <= PIECE_BYTES - 3) return [{ text: line, at: 0 }];
  const out = [];
  let start = 0;
  let bytes = 0;
  for (let i = 0; i < line.length;) {
    const cp = line.codePointAt(i);
    const n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (bytes + n > PIECE_BYTES) {
      out.push({ text: line.slice(start, i), at: start });
      start = i;
      bytes = 0;
    }
    bytes += n;
    i += cp > 0xffff ? 2 : 1;
  }
  out.push({ text: line.slice(start), at: start });
  // A last piece of exactly 299 bytes leaves its line feed for the next read.
  if (bytes === PIECE_BYTES && !last) out.push({ text: '', at: line.length });
  return out;
}

// One line as the interpreter reads it, in the state left by the lines before.
function classify(line, at, state) {
  const lead = SPACE.exec(line)[0].length;
  const body = line.slice(lead).replace(/[\t\n\v\f\r ]+$/, '');
  if (state.inBlock || (!state.pathNext && body.startsWith('{'))) {
    state.inBlock = !body.endsWith('}');
    return { kind: 'block', closes: !state.inBlock };
  }
  if (state.pathNext) {
    state.pathNext = false;
    return { kind: 'path' };
  }
  if (body === '') return { kind: 'blank' };
  if (body.startsWith(';')) return { kind: 'comment', hidden: hiddenDraw(body) };
  const space = body.indexOf(' ');
  const word = (space < 0 ? body : body.slice(0, space)).toLowerCase();
  const argument = space < 0 ? '' : body.slice(space + 1);
  if (word === 'registerflare') state.pathNext = true;
  return { kind: 'command', word, argument, from: at + lead + (space < 0 ? body.length : space + 1) };
}

// One entry per line of text (0-based), each { kind, word, argument, from }:
// kind 'blank', 'comment', 'block' (inside a block comment), 'path',
// 'command' or 'unread' (after a Ctrl-Z, which ends the script); word the
// lowercased command word; argument its text as written; from the
// argument's offset in the line. Of a line longer than the interpreter's
// 299 bytes, the entry is its first piece's, and `tail` names the
// elements its further pieces draw.
export function readLines(text) {
  if (typeof text !== 'string') return linesOf(text);
  const lines = text.split('\n');
  const out = [];
  const state = { inBlock: false, pathNext: false };
  let ended = false;
  lines.forEach((raw, n) => {
    if (ended) {
      out.push({ kind: 'unread' });
      return;
    }
    let line = raw.replace(/\r/g, '');
    const stop = line.indexOf('\x1a');
    if (stop >= 0) {
      line = line.slice(0, stop);
      ended = true;
    }
    const [first, ...rest] = pieces(line, ended || n === lines.length - 1);
    const entry = classify(first.text, first.at, state);
    for (const piece of rest) {
      const more = classify(piece.text, piece.at, state);
      if (more.kind === 'command' && more.word === 'drawflare') (entry.tail ??= []).push(more.argument.toLowerCase());
    }
    out.push(entry);
  });
  return out;
}

// The same for an editor document, read once per version of it: the page
// asks at every keystroke and caret move.
const read = new WeakMap();
function linesOf(doc) {
  if (!read.has(doc)) read.set(doc, readLines(doc.toString()));
  return read.get(doc);
}

// A draw the page hid by commenting its line (';drawflare NAME'): its name.
function hiddenDraw(body) {
  const match = /^;\s*drawflare (.*)$/i.exec(body);
  return match ? match[1].toLowerCase() : null;
}

// Where a line inserted "after line n" goes so that it runs: past a block
// comment that holds line n and past a registerflare's path line (0-based
// index of the line to insert after).
export function insertionLine(lines, n) {
  let at = n;
  if (lines[at]?.kind === 'block') while (!lines[at].closes && at + 1 < lines.length) at += 1;
  if (lines[at]?.kind === 'command' && lines[at].word === 'registerflare' && lines[at + 1]?.kind === 'path') at += 1;
  return at;
}

// The script's draws in order, the hidden ones included: { line, name,
// hidden, tail } (tail: drawn by a further piece of a long line).
export function draws(lines) {
  const found = [];
  lines.forEach((l, line) => {
    if (l.kind === 'command' && l.word === 'drawflare') found.push({ line, name: l.argument.toLowerCase(), hidden: false });
    else if (l.kind === 'comment' && l.hidden !== null) found.push({ line, name: l.hidden, hidden: true });
    for (const name of l.tail ?? []) found.push({ line, name, hidden: false, tail: true });
  });
  return found;
}

// The text with every draw but the one on line `keep` turned into a comment,
// line for line: the state commands between them still apply.
export function soloScript(text, lines, keep) {
  return text.split('\n').map((line, i) => {
    const l = lines[i];
    return i !== keep && l?.kind === 'command' && l.word === 'drawflare' ? ';' : line;
  }).join('\n');
}
