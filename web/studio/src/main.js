// The flare studio page: a script editor and the picture it draws, rendered
// by the library itself (compiled to WebAssembly) in a worker.
//
// Served by `flare studio`, the page reads the script, the picture and the
// script's bitmaps from the server and can save the script; served by any
// other static server it starts from the bundled classic example and the
// bundled background, and everything but saving works.
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { flareScript } from './flare-lang.js';
import classicScript from '../../../examples/classic.flare';

const EDIT_DELAY_MS = 150;
const $ = (id) => document.getElementById(id);

const canvas = $('picture');
const context = canvas.getContext('2d', { willReadFrequently: true });
const previewCanvas = document.createElement('canvas');
const previewContext = previewCanvas.getContext('2d');
const statusLine = $('status');
const lightX = $('light-x');
const lightY = $('light-y');

// The token of this run of flare studio, taken out of the address bar at
// once (so it stays out of history and screenshots) and kept for this tab.
const token = (() => {
  const fromUrl = new URLSearchParams(location.search).get('token');
  if (fromUrl) {
    sessionStorage.setItem('flare-studio-token', fromUrl);
    window.history.replaceState(null, '', location.pathname);
    return fromUrl;
  }
  return sessionStorage.getItem('flare-studio-token');
})();

let session = null;          // what flare studio says of the script and picture; null for a static server
let scriptName = 'classic.flare';
let pictureName = 'background.png';
let latin1 = false;          // the script file is not UTF-8: keep its bytes one character each
let files = {};              // bitmaps the script names, by the path it wrote
const unavailable = new Map(); // bitmap path -> why the page cannot have it
let light = [0.3, 0.3];
let flareOnly = false;
let dirty = false;
let version = 0;             // of the editor's text; checks of older text are dropped
let workerReady = false;
let pictureSent = false;
let renders = 0;

function say(text) { statusLine.textContent = text; }

// ---- the worker and the frames it sends ------------------------------------

const worker = new Worker('worker.js', { type: 'module' });
let inFlight = false;
let wanted = null;           // the latest render asked for while one was running

function requestRender(isPreview) {
  wanted = { isPreview };
  pump();
}

function pump() {
  if (inFlight || !wanted || !workerReady || !pictureSent) return;
  const { isPreview } = wanted;
  wanted = null;
  inFlight = true;
  worker.postMessage({ type: 'render', light: [...light], isPreview, flareOnly });
}

function showFrame(frame) {
  const image = new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height);
  if (frame.isPreview && (frame.width !== canvas.width || frame.height !== canvas.height)) {
    previewCanvas.width = frame.width;
    previewCanvas.height = frame.height;
    previewContext.putImageData(image, 0, 0);
    context.drawImage(previewCanvas, 0, 0, canvas.width, canvas.height);
  } else {
    context.putImageData(image, 0, 0);
  }
  // The buffer goes back to the worker for the next frame.
  worker.postMessage({ type: 'recycle', pixels: frame.pixels }, [frame.pixels]);
  renders += 1;
  canvas.dataset.frame = frame.isPreview ? 'preview' : 'full';
  canvas.dataset.light = frame.light.join(',');
  canvas.dataset.flareOnly = String(frame.flareOnly);
  canvas.dataset.size = `${frame.width}x${frame.height}`;
  canvas.dataset.picture = frame.picture;
  canvas.dataset.renders = String(renders);
  canvas.dataset.ms = frame.ms.toFixed(2);
  $('timing').value = frame.ms.toFixed(1) + (frame.isPreview ? ' (preview)' : '');
}

worker.onmessage = ({ data }) => {
  switch (data.type) {
    case 'ready':
      workerReady = true;
      scriptChanged();
      break;
    case 'frame':
      inFlight = false;
      showFrame(data);
      pump();
      break;
    case 'checked':
      checked(data);
      break;
    case 'error':
      if (data.render) inFlight = false;
      say(data.message);
      pump();
      break;
    default:
      break;
  }
};
worker.onerror = (event) => say(`the renderer stopped: ${event.message}`);

// ---- the editor and its diagnostics ----------------------------------------

const darkTheme = EditorView.theme({
  '&': { color: '#e4e6ea', backgroundColor: '#111317', fontSize: '13px' },
  '.cm-content': { caretColor: '#ffb45c', fontFamily: 'ui-monospace, monospace' },
  '.cm-cursor': { borderLeftColor: '#ffb45c' },
  '.cm-gutters': { backgroundColor: '#181a1f', color: '#6b7280', border: 'none' },
  '.cm-activeLine': { backgroundColor: '#1c1f25' },
  '.cm-activeLineGutter': { backgroundColor: '#1c1f25' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: '#34495e' },
  '.cm-tooltip': { backgroundColor: '#1d2026', color: '#e4e6ea', border: '1px solid #2f333b' },
}, { dark: true });
const scriptColours = HighlightStyle.define([
  { tag: tags.comment, color: '#7f8794', fontStyle: 'italic' },
  { tag: tags.keyword, color: '#ffb45c' },
  { tag: tags.atom, color: '#c8a2ff' },
  { tag: tags.number, color: '#8fd3ff' },
  { tag: tags.string, color: '#a5e07a' },
  { tag: tags.variableName, color: '#ffe6a8' },
  { tag: tags.invalid, color: '#ff8a7a' },
]);

let editTimer = 0;
const view = new EditorView({
  parent: $('editor'),
  state: EditorState.create({
    doc: '',
    extensions: [
      lineNumbers(),
      history(),
      drawSelection(),
      highlightActiveLine(),
      flareScript,
      darkTheme,
      syntaxHighlighting(scriptColours),
      lintGutter(),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.contentAttributes.of({ 'aria-label': 'Flare script' }),
      EditorView.updateListener.of((update) => {
        if (!update.docChanged) return;
        version += 1;
        if (!dirty) { dirty = true; showName(); }
        clearTimeout(editTimer);
        editTimer = setTimeout(scriptChanged, EDIT_DELAY_MS);
      }),
    ],
  }),
});

function scriptText() { return view.state.doc.toString(); }

function scriptChanged() {
  if (!workerReady) return;
  // The module reads the script's bytes, as saved: a file that is not UTF-8
  // keeps its bytes one for one.
  worker.postMessage({ type: 'script', script: encodeScript(scriptText()), files });
  worker.postMessage({ type: 'check', version });
  requestRender(false);
}

function showDiagnostics(diagnostics) {
  const doc = view.state.doc;
  const marks = [];
  const list = $('diagnostics');
  list.replaceChildren();
  for (const { line, message } of diagnostics) {
    const at = doc.line(Math.min(Math.max(line, 1), doc.lines));
    marks.push({ from: at.from, to: at.to, severity: 'warning', message });
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.line = String(line);
    button.textContent = `${scriptName}:${line}: warning: ${message}`;
    button.onclick = () => {
      view.dispatch({ selection: { anchor: at.from }, scrollIntoView: true });
      view.focus();
    };
    item.append(button);
    list.append(item);
  }
  view.dispatch(setDiagnostics(view.state, marks));
  list.dataset.version = String(version);
}

function showUnavailable() {
  const list = $('problems');
  list.replaceChildren();
  for (const [path, why] of unavailable) {
    const item = document.createElement('li');
    item.textContent = `${path}: ${why}`;
    list.append(item);
  }
}

const fetching = new Map();   // bitmap path -> its fetch, while it runs

function fetchBitmap(path) {
  if (!fetching.has(path)) fetching.set(path, loadBitmap(path).finally(() => fetching.delete(path)));
  return fetching.get(path);
}

async function loadBitmap(path) {
  try {
    // flare studio serves the script's folder under files/; a static server,
    // whatever lies beside the page.
    const url = session ? `files/${encodeURIComponent(path)}` : path.split('/').map(encodeURIComponent).join('/');
    const response = await fetch(url);
    if (!response.ok) {
      const text = (await response.text()).trim().replace(/^flare studio: /, '');
      const why = text.startsWith(`${path}: `) ? text.slice(path.length + 2) : `not found (${response.status})`;
      unavailable.set(path, why);
      return false;
    }
    files[path] = new Uint8Array(await response.arrayBuffer());
    return true;
  } catch (error) {
    unavailable.set(path, String(error.message ?? error));
    return false;
  }
}

async function checked({ version: of, diagnostics, bitmaps, elements }) {
  if (of !== version) return;
  showDiagnostics(diagnostics);
  showPalette(elements);
  const wantedPaths = new Set(bitmaps);
  for (const path of Object.keys(files)) if (!wantedPaths.has(path)) delete files[path];
  for (const path of unavailable.keys()) if (!wantedPaths.has(path)) unavailable.delete(path);
  const fresh = bitmaps.filter((path) => !(path in files) && !unavailable.has(path));
  const got = await Promise.all(fresh.map(fetchBitmap));
  showUnavailable();
  // With new bitmaps the script registers more: check and draw again.
  if (got.some(Boolean) && of === version) scriptChanged();
}

// ---- the palette -------------------------------------------------------------

// The element white on black, as the module draws its thumbnail (RGBA).
function thumbnailCanvas({ thumbnail }) {
  const c = document.createElement('canvas');
  c.setAttribute('aria-hidden', 'true');
  if (!thumbnail) return c;
  c.width = thumbnail.width;
  c.height = thumbnail.height;
  c.getContext('2d').putImageData(new ImageData(thumbnail.data, thumbnail.width, thumbnail.height), 0, 0);
  return c;
}

function insertDrawLine(name) {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  const text = `drawflare ${name}`;
  const insert = line.length === 0 ? text : `\n${text}`;
  view.dispatch({ changes: { from: line.to, insert }, selection: { anchor: line.to + insert.length } });
  view.focus();
}

function showPalette(elements) {
  const list = $('palette');
  list.replaceChildren();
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
    list.append(item);
  }
}

// ---- the light ---------------------------------------------------------------

const round = (v) => Math.round(v * 10000) / 10000;

function setLight(x, y, isPreview) {
  light = [round(x), round(y)];
  lightX.value = String(light[0]);
  lightY.value = String(light[1]);
  requestRender(isPreview);
}

let dragging = null;
function lightAt(event) {
  const box = canvas.getBoundingClientRect();
  return [(event.clientX - box.left) / box.width, (event.clientY - box.top) / box.height];
}
canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  dragging = event.pointerId;
  canvas.setPointerCapture(event.pointerId);
  canvas.focus();
  setLight(...lightAt(event), true);
});
canvas.addEventListener('pointermove', (event) => {
  if (dragging === event.pointerId) setLight(...lightAt(event), true);
});
const endDrag = (event) => {
  if (dragging !== event.pointerId) return;
  dragging = null;
  setLight(...lightAt(event), false);
};
canvas.addEventListener('pointerup', endDrag);
canvas.addEventListener('pointercancel', endDrag);

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
canvas.addEventListener('keydown', (event) => {
  const step = ARROWS[event.key];
  if (!step) return;
  event.preventDefault();
  const by = event.shiftKey ? 0.1 : 0.01;
  setLight(light[0] + step[0] * by, light[1] + step[1] * by, true);
});
canvas.addEventListener('keyup', (event) => {
  if (ARROWS[event.key]) requestRender(false);
});

function typedLight() {
  const x = Number(lightX.value);
  const y = Number(lightY.value);
  if (lightX.value.trim() === '' || lightY.value.trim() === '' || !Number.isFinite(x) || !Number.isFinite(y)) {
    say('the light wants two numbers, fractions of the width and height');
    return;
  }
  light = [x, y];
  requestRender(false);
}
for (const input of [lightX, lightY]) {
  input.addEventListener('change', typedLight);
  input.addEventListener('keydown', (event) => { if (event.key === 'Enter') typedLight(); });
}

$('flare-only').addEventListener('change', (event) => {
  flareOnly = event.target.checked;
  requestRender(false);
});

// ---- the picture -------------------------------------------------------------

function setPicture(width, height, pixels, name) {
  pictureName = name;
  canvas.width = width;
  canvas.height = height;
  worker.postMessage({ type: 'picture', name, width, height, pixels: pixels.buffer }, [pixels.buffer]);
  pictureSent = true;
  requestRender(false);
}

// A picture the browser decodes. Without colour management, so that an
// untagged 8-bit picture gives the bytes the tool reads from it.
async function decodePicture(blob, name) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const { width, height } = bitmap;
  const scratch = new OffscreenCanvas(width, height);
  const scratchContext = scratch.getContext('2d');
  scratchContext.drawImage(bitmap, 0, 0);
  const { data } = scratchContext.getImageData(0, 0, width, height);
  bitmap.close();
  setPicture(width, height, new Uint8Array(data.buffer), name);
}

async function loadPictureFile(file) {
  if (!/\.(png|jpe?g|bmp)$/i.test(file.name) && !/^image\/(png|jpeg|bmp)$/.test(file.type)) {
    say(`${file.name}: the studio takes PNG, JPEG and BMP pictures`);
    return;
  }
  try {
    await decodePicture(file, file.name);
    say(`drawing on ${file.name}`);
  } catch (error) {
    say(`${file.name}: cannot decode the picture (${error.message ?? error})`);
  }
}

$('picture-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  if (file) loadPictureFile(file);
  event.target.value = '';
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('dropping'); });
drop.addEventListener('dragleave', () => drop.classList.remove('dropping'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('dropping');
  const [file] = event.dataTransfer.files;
  if (file) loadPictureFile(file);
});
// A file dropped anywhere else is refused: the browser would open it in place
// of the page, losing unsaved edits, and the editor would paste its bytes.
const carriesFiles = (event) => Array.from(event.dataTransfer?.types ?? []).includes('Files');
for (const type of ['dragover', 'drop']) {
  window.addEventListener(type, (event) => {
    if (!carriesFiles(event) || drop.contains(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    if (type === 'dragover') event.dataTransfer.dropEffect = 'none';
  }, true);
}

// ---- saving and downloading --------------------------------------------------

function showName() {
  $('script-name').textContent = `${scriptName}${dirty ? ' (edited)' : ''} on ${pictureName}`;
}

function encodeScript(text) {
  if (!latin1) return new TextEncoder().encode(text);
  return Uint8Array.from(text, (c) => Math.min(c.charCodeAt(0), 255));
}

// In a script that is not UTF-8 every character is one byte, and one beyond
// U+00FF has none: saving it would change it into another. What to say
// instead of saving, or null when the text can be saved as it stands.
function unsavable(text) {
  if (!latin1) return null;
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; ++i) {
    for (const c of lines[i]) {
      if (c.codePointAt(0) > 0xff) {
        return `line ${i + 1}: '${c}' has no byte in this script, which is not UTF-8 (one byte a ` +
          'character); remove it to save';
      }
    }
  }
  return null;
}

async function save() {
  if (!session) {
    say('saving needs flare studio; use Download script');
    return;
  }
  const refusal = unsavable(scriptText());
  if (refusal) {
    say(refusal);
    return;
  }
  let url = 'api/save';
  if (!session.script) {
    const nameInput = $('save-name');
    nameInput.hidden = false;
    $('save-name-label').hidden = false;
    const name = nameInput.value.trim();
    if (!name) {
      nameInput.focus();
      say('name the new script, then save again');
      return;
    }
    url += `?name=${encodeURIComponent(name)}`;
  }
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'X-Flare-Token': token ?? '', 'Content-Type': 'text/plain; charset=utf-8' },
    body: encodeScript(scriptText()),
  });
  if (!response.ok) {
    say((await response.text()).trim());
    return;
  }
  const { saved } = await response.json();
  session.script = saved;
  scriptName = saved;
  dirty = false;
  $('save-name').hidden = true;
  $('save-name-label').hidden = true;
  showName();
  say(`saved ${saved}`);
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
const stem = () => scriptName.replace(/\.[^.]*$/, '') || 'flare';

$('save').addEventListener('click', save);
$('download-script').addEventListener('click', () => {
  const refusal = unsavable(scriptText());
  if (refusal) {
    say(refusal);
    return;
  }
  download(new Blob([encodeScript(scriptText())], { type: 'text/plain' }), scriptName);
});
$('download-png').addEventListener('click', () => {
  canvas.toBlob((blob) => download(blob, `${stem()}.png`), 'image/png');
});
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') {
    event.preventDefault();
    save();
  }
}, true);
window.addEventListener('beforeunload', (event) => {
  if (dirty && session) event.preventDefault();
});

// ---- start ---------------------------------------------------------------------

function decodeScript(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    latin1 = true;
    return Array.from(bytes, (b) => String.fromCharCode(b)).join('');
  }
}

async function start() {
  try {
    const response = await fetch('api/session');
    if (response.ok && response.headers.get('Content-Type')?.startsWith('application/json')) {
      session = await response.json();
    }
  } catch {
    session = null;
  }
  let text = classicScript;
  if (session) {
    scriptName = session.name;
    pictureName = session.image;
    text = decodeScript(new Uint8Array(await (await fetch('api/script')).arrayBuffer()));
    const picture = await fetch('api/image');
    const width = Number(picture.headers.get('X-Image-Width'));
    const height = Number(picture.headers.get('X-Image-Height'));
    setPicture(width, height, new Uint8Array(await picture.arrayBuffer()), session.image);
    if (!session.script) {
      $('save-name').hidden = false;
      $('save-name-label').hidden = false;
      $('save-name').value = 'my.flare';
    }
  } else {
    $('save').disabled = true;
    $('save').title = 'Saving needs flare studio';
    try {
      await decodePicture(await (await fetch('background.png')).blob(), 'background.png');
    } catch (error) {
      say(`cannot load the bundled background: ${error.message ?? error}`);
    }
  }
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  dirty = false;
  showName();
  lightX.value = String(light[0]);
  lightY.value = String(light[1]);
  scriptChanged();
}

start();
