// The flare's parts beside the editor: the palette (every element the
// script can draw, inserting a drawflare line) and the list of draws (one
// row per drawflare the script runs, in order: click to select its line,
// hover to see it alone, untick to hide it by commenting its line).
import { readLines, insertionLine, draws } from './script-lines.js';

// onSolo(line or null): the draw to show alone while its row is hovered.
export function partsLists({ view, palette, drawsList, onSolo }) {
  let thumbnails = new Map(); // element name -> its element, from the last check
  let soloLine = null;
  let drawsKey = '';

  // The element white on black, as the module draws its thumbnail (RGBA).
  function thumbnailCanvas(element) {
    const c = document.createElement('canvas');
    c.setAttribute('aria-hidden', 'true');
    const thumbnail = element?.thumbnail;
    if (!thumbnail) return c;
    c.width = thumbnail.width;
    c.height = thumbnail.height;
    c.getContext('2d').putImageData(new ImageData(thumbnail.data, thumbnail.width, thumbnail.height), 0, 0);
    return c;
  }

  // After the caret's line, or after the block comment (or registerflare
  // and its path) that holds it, so that the line runs.
  function insertDrawLine(name) {
    const lines = readLines(view.state.doc);
    const caret = view.state.doc.lineAt(view.state.selection.main.head).number - 1;
    const line = view.state.doc.line(insertionLine(lines, caret) + 1);
    const text = `drawflare ${name}`;
    const insert = line.length === 0 ? text : `\n${text}`;
    view.dispatch({ changes: { from: line.to, insert }, selection: { anchor: line.to + insert.length }, scrollIntoView: true });
    view.focus();
  }

  function showPalette(elements) {
    palette.replaceChildren();
    for (const element of elements) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('aria-label', `Insert drawflare ${element.name}`);
      const label = document.createElement('span');
      label.textContent = element.name;
      button.append(thumbnailCanvas(element), label);
      button.onclick = () => insertDrawLine(element.name);
      item.append(button);
      palette.append(item);
    }
  }

  // One row per draw the script runs, in order, and those hidden by the
  // page (their lines commented): the element's thumbnail, its line, a toggle.
  function showDraws() {
    const found = draws(readLines(view.state.doc));
    const key = JSON.stringify(found) + [...thumbnails.keys()].join();
    if (key === drawsKey) return;
    drawsKey = key;
    const rows = found.map(({ line, name, hidden, tail }) => {
      const item = document.createElement('li');
      item.classList.toggle('hidden-draw', hidden);
      item.dataset.line = String(line + 1);
      const row = document.createElement('button');
      row.type = 'button';
      row.className = 'row';
      row.setAttribute('aria-label', `${name}, line ${line + 1}${hidden ? ', hidden' : ''}: select the line`);
      const label = document.createElement('span');
      label.textContent = name + (thumbnails.has(name) ? '' : ' (not in the list)');
      const at = document.createElement('span');
      at.className = 'line';
      at.textContent = `line ${line + 1}`;
      row.append(thumbnailCanvas(thumbnails.get(name)), label, at);
      row.onclick = () => {
        const l = view.state.doc.line(line + 1);
        view.dispatch({ selection: { anchor: l.from, head: l.to }, scrollIntoView: true });
        view.focus();
      };
      if (!hidden && !tail) {
        row.addEventListener('pointerenter', () => { soloLine = line; onSolo(line); });
        row.addEventListener('pointerleave', () => {
          if (soloLine !== line) return;
          soloLine = null;
          onSolo(null);
        });
      }
      const toggle = document.createElement('input');
      toggle.type = 'checkbox';
      toggle.checked = !hidden;
      toggle.className = 'shown';
      toggle.setAttribute('aria-label', `Show ${name} (line ${line + 1})`);
      toggle.onchange = () => setHidden(line, !toggle.checked);
      // Drawn from beyond the interpreter's 299 bytes of its line: the line's
      // own toggle would hide something else.
      if (tail) {
        toggle.disabled = true;
        toggle.title = 'drawn by the part of a long line beyond 299 bytes, which the interpreter reads as a line of its own';
      }
      item.append(toggle, row);
      return item;
    });
    drawsList.replaceChildren(...rows);
  }

  // Hides a draw by commenting its line, shows it by uncommenting: an edit
  // like any other, undone with Ctrl+Z.
  function setHidden(line, hide) {
    const l = view.state.doc.line(line + 1);
    const text = hide ? `;${l.text}` : l.text.replace(/^(\s*);\s*/, '$1');
    if (soloLine === line) {
      soloLine = null;
      onSolo(null);
    }
    view.dispatch({ changes: { from: l.from, to: l.to, insert: text }, userEvent: 'input.hide' });
  }

  return {
    showDraws,
    // The elements of the last check, for their thumbnails.
    setElements(elements) {
      thumbnails = new Map();
      for (const element of elements) if (!thumbnails.has(element.name)) thumbnails.set(element.name, element);
      showPalette(elements);
      showDraws();
    },
  };
}
