// What each line of a script is, read as the interpreter reads it: blank,
// a comment (';' or a '{ ... }' block), the path line after registerflare,
// or a command word and its argument. The controls, the element list and
// the palette work from this, so that they agree with what is drawn.

const SPACE = /^[\t\n\v\f\r ]*/;

// One entry per line of text (0-based), each { kind, word, argument, from }:
// kind 'blank', 'comment', 'block' (inside a block comment), 'path' or
// 'command'; word the lowercased command word; argument its text as
// written; from the argument's offset in the line.
export function readLines(text) {
  if (typeof text !== 'string') return linesOf(text);
  const lines = text.split('\n');
  const out = [];
  let inBlock = false;
  let pathNext = false;
  for (const raw of lines) {
    const line = raw.replace(/\r/g, '');
    const lead = SPACE.exec(line)[0].length;
    const body = line.slice(lead).replace(/[\t\n\v\f\r ]+$/, '');
    if (inBlock || (!pathNext && body.startsWith('{'))) {
      inBlock = !body.endsWith('}');
      out.push({ kind: 'block', closes: !inBlock });
    } else if (pathNext) {
      pathNext = false;
      out.push({ kind: 'path' });
    } else if (body === '') {
      out.push({ kind: 'blank' });
    } else if (body.startsWith(';')) {
      out.push({ kind: 'comment', hidden: hiddenDraw(body) });
    } else {
      const space = body.indexOf(' ');
      const word = (space < 0 ? body : body.slice(0, space)).toLowerCase();
      const argument = space < 0 ? '' : body.slice(space + 1);
      if (word === 'registerflare') pathNext = true;
      out.push({ kind: 'command', word, argument, from: lead + (space < 0 ? body.length : space + 1) });
    }
  }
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

// The script's draws in order, the hidden ones included: { line, name, hidden }.
export function draws(lines) {
  const found = [];
  lines.forEach((l, line) => {
    if (l.kind === 'command' && l.word === 'drawflare') found.push({ line, name: l.argument.toLowerCase(), hidden: false });
    else if (l.kind === 'comment' && l.hidden !== null) found.push({ line, name: l.hidden, hidden: true });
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
