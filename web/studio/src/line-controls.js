// Fields for the numbers of the line under the caret: a slider and a typed
// value for each, a colour picker for `color`. A change writes the line's
// text in place; a drag (of a slider, of the picker, or of a field's name
// sideways) previews as it goes and lands as one undoable step on release.
// Shift takes larger steps, Alt finer ones, as the light's arrow keys do.
import { Annotation, Transaction } from '@codemirror/state';
import { readLines } from './script-lines.js';
import { numbersOf } from './commands.js';

// Marks the editor transactions the controls make: the page renders them
// itself (previews while dragging), not after the typing delay.
export const controlEdit = Annotation.define();

const field = (name, min, max, step, extra = {}) => ({ name, min, max, step, ...extra });
// Per command: the numbers it reads, after its mode word if it has one.
const SHAPES = {
  setbrightness: () => [field('brightness', 0, 2, 0.01)],
  size: () => [field('size (% of width)', 0, 100, 1, { integer: true })],
  aspect: () => [field('aspect', 0.1, 5, 0.01)],
  setrotation: () => [field('angle (degrees)', -180, 180, 1)],
  location: (mode) => (mode === 'axis'
    ? [field('t along the axis', -1, 2, 0.01)]
    : [field('x (of width)', 0, 1, 0.01), field('y (of height)', 0, 1, 0.01)]),
  setlightlocation: () => [field('light x', 0, 1, 0.01), field('light y', 0, 1, 0.01)],
  color: () => [field('red', 0, 1, 0.01), field('green', 0, 1, 0.01), field('blue', 0, 1, 0.01)],
};
const HAS_MODE = new Set(['setrotation', 'location']);

const decimals = (step) => Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
function format(value, spec, digits = decimals(spec.step / 10)) {
  if (spec.integer) return String(Math.round(value));
  return String(Number(value.toFixed(digits)));
}
const hex2 = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, '0');

// The caret line's command and where each of its words stands.
function describeLine(state) {
  const line = state.doc.lineAt(state.selection.main.head);
  const info = readLines(state.doc)[line.number - 1];
  if (info?.kind !== 'command' || !SHAPES[info.word]) return null;
  const tokens = [];
  for (const m of info.argument.matchAll(/\S+/g)) tokens.push({ text: m[0], at: info.from + m.index });
  const hasMode = HAS_MODE.has(info.word);
  const mode = hasMode ? (tokens[0]?.text.toLowerCase() ?? '') : null;
  // Ranges from the page; names and meanings from the command table.
  const specs = SHAPES[info.word](mode);
  const named = numbersOf(info.word, mode);
  if (named.length === specs.length) {
    named.forEach((n, i) => { specs[i] = { ...specs[i], name: n.name.replace(/^the /, ''), meaning: n.meaning }; });
  }
  const numbers = tokens.slice(hasMode ? 1 : 0);
  const values = specs.map((_, i) => {
    const v = Number(numbers[i]?.text);
    return numbers[i] && Number.isFinite(v) ? v : null;
  });
  // setbrightness with a sign right after the word changes the brightness.
  const change = info.word === 'setbrightness' && /^[+-]/.test(info.argument);
  if (change) specs[0] = field('change of brightness', -1, 1, 0.01);
  return { line, info, tokens, hasMode, specs, values, change };
}

// The line's text with some of its numbers set: texts maps the index of a
// number to its new text. Missing numbers (and a missing mode word) are
// appended; each other word keeps its place and spacing.
function withNumbers(desc, texts) {
  const { line, tokens, hasMode, info } = desc;
  const skip = hasMode ? 1 : 0;
  let out = line.text;
  const indices = Object.keys(texts).map(Number).sort((a, b) => b - a);
  for (const i of indices.filter((k) => k + skip < tokens.length)) {
    const t = tokens[i + skip];
    out = out.slice(0, t.at) + texts[i] + out.slice(t.at + t.text.length);
  }
  const last = Math.max(...indices);
  if (last + skip >= tokens.length) {
    const missing = [];
    if (hasMode && tokens.length === 0) missing.push(info.word === 'location' ? 'absolute' : 'fixed');
    for (let k = Math.max(0, tokens.length - skip); k <= last; ++k) missing.push(texts[k] ?? '0');
    out = `${out.replace(/\s+$/, '')} ${missing.join(' ')}`;
  }
  return out;
}

export function lineControls({ container, view, preview, commit }) {
  let desc = null;
  let key = '';
  let drag = null; // { original }: the line's text when the drag began

  function write(text, final) {
    const line = view.state.doc.lineAt(view.state.selection.main.head);
    if (text === line.text && !(final && drag)) return;
    if (final && drag) {
      // Back to where the drag started, outside the history, then the end
      // result as one step (none when it ends where it began).
      const { original } = drag;
      drag = null;
      if (line.text !== original) {
        view.dispatch({
          changes: { from: line.from, to: line.to, insert: original },
          annotations: [controlEdit.of(true), Transaction.addToHistory.of(false)],
        });
      }
      if (text !== original) {
        const again = view.state.doc.lineAt(view.state.selection.main.head);
        view.dispatch({
          changes: { from: again.from, to: again.to, insert: text },
          annotations: controlEdit.of(true),
          userEvent: 'input.control',
        });
      }
      commit();
      return;
    }
    view.dispatch({
      changes: { from: line.from, to: line.to, insert: text },
      annotations: drag ? [controlEdit.of(true), Transaction.addToHistory.of(false)] : controlEdit.of(true),
      userEvent: 'input.control',
    });
    if (drag) preview(); else commit();
  }

  function begin() {
    if (!drag) drag = { original: view.state.doc.lineAt(view.state.selection.main.head).text };
  }
  function end(text) {
    if (drag) write(text ?? view.state.doc.lineAt(view.state.selection.main.head).text, true);
  }

  function build() {
    container.replaceChildren();
    if (!desc) {
      container.hidden = true;
      return;
    }
    container.hidden = false;
    const title = document.createElement('h2');
    title.textContent = `Line ${desc.line.number}: ${desc.info.word}`;
    container.append(title);
    desc.specs.forEach((spec, i) => container.append(numberField(spec, i)));
    if (desc.info.word === 'color') container.append(colourField());
  }

  function numberField(spec, i) {
    const id = `control-${i}`;
    const row = document.createElement('div');
    row.className = 'field';
    const label = document.createElement('label');
    label.className = 'scrub';
    label.htmlFor = `${id}-value`;
    label.textContent = spec.name;
    label.title = `${spec.meaning ? `${spec.meaning}. ` : ''}Drag sideways to change; Shift for larger steps, Alt for finer ones`;
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = `${id}-slider`;
    slider.setAttribute('aria-label', `${spec.name} slider`);
    Object.assign(slider, { min: spec.min, max: spec.max, step: spec.integer ? 1 : spec.step / 10 });
    const value = document.createElement('input');
    value.type = 'number';
    value.id = `${id}-value`;
    value.step = String(spec.step);
    const show = (v) => {
      slider.value = String(v ?? spec.min);
      value.value = v === null ? '' : format(v, spec);
    };
    show(desc.values[i]);
    row.show = show;
    const put = (v, final) => {
      const text = desc.change && v >= 0 ? `+${format(v, spec)}` : format(v, spec);
      write(withNumbers(desc, { [i]: text }), final);
    };
    const stepped = (event) => spec.step * (event.shiftKey ? 10 : event.altKey ? 0.1 : 1);
    const keys = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 };
    for (const input of [slider, value]) {
      input.addEventListener('keydown', (event) => {
        const sign = keys[event.key];
        if (!sign || (input === value && (event.key === 'ArrowLeft' || event.key === 'ArrowRight'))) return;
        event.preventDefault();
        put((desc.values[i] ?? 0) + sign * stepped(event), true);
        show(desc.values[i]);
      });
    }
    slider.addEventListener('pointerdown', () => {
      begin();
      // A press that changes nothing fires no change event: close it here.
      window.addEventListener('pointerup', () => setTimeout(() => end(), 0), { once: true });
    });
    slider.addEventListener('input', () => put(Number(slider.value), !drag));
    slider.addEventListener('change', () => end());
    value.addEventListener('change', () => {
      if (value.value.trim() !== '' && Number.isFinite(Number(value.value))) put(Number(value.value), true);
    });
    // Dragging the field's name sideways: a step a pixel.
    label.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      label.setPointerCapture(event.pointerId);
      begin();
      const start = { x: event.clientX, v: desc.values[i] ?? 0 };
      const move = (e) => put(start.v + (e.clientX - start.x) * stepped(e), false);
      const up = () => {
        label.removeEventListener('pointermove', move);
        end();
      };
      label.addEventListener('pointermove', move);
      label.addEventListener('pointerup', up, { once: true });
      label.addEventListener('pointercancel', up, { once: true });
    });
    row.append(label, slider, value);
    return row;
  }

  // The picker shows 0..1 only: a value outside is kept, the picker disabled.
  function colourField() {
    const row = document.createElement('div');
    row.className = 'field';
    const label = document.createElement('label');
    label.htmlFor = 'control-colour';
    label.textContent = 'colour';
    const picker = document.createElement('input');
    picker.type = 'color';
    picker.id = 'control-colour';
    const note = document.createElement('span');
    note.className = 'help';
    note.id = 'control-colour-note';
    row.show = () => {
      const v = desc.values;
      const showable = v.every((c) => c !== null && c >= 0 && c <= 1);
      picker.disabled = !showable;
      note.textContent = showable ? '' : 'a value outside 0..1 (or missing): the picker cannot show it; the numbers are kept';
      if (showable) picker.value = `#${v.map(hex2).join('')}`;
    };
    row.show();
    const rgb = () => [1, 3, 5].map((k) => (parseInt(picker.value.slice(k, k + 2), 16) / 255).toFixed(3));
    const lineWith = () => withNumbers(describeLine(view.state), { ...rgb() });
    picker.addEventListener('input', () => { begin(); write(lineWith(), false); });
    picker.addEventListener('change', () => end(lineWith()));
    row.append(label, picker, note);
    return row;
  }

  function update(state) {
    if (drag) {
      desc = describeLine(state) ?? desc;
    } else {
      desc = describeLine(state);
    }
    const now = desc ? `${desc.line.number}:${desc.info.word}:${desc.hasMode ? desc.tokens[0]?.text : ''}:${desc.change}` : '';
    if (now !== key) {
      key = now;
      build();
    } else if (desc) {
      // A typed value being typed is left alone.
      for (const [i, row] of [...container.querySelectorAll('.field')].entries()) {
        if (!drag && row.contains(document.activeElement) && document.activeElement.type === 'number') continue;
        row.show?.(desc.values[i] ?? null);
      }
    }
  }

  return { update };
}
