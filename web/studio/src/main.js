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
import { editorHelp, setElementNames } from './editor-help.js';
import { lineControls, controlEdit } from './line-controls.js';
import { pictureView } from './picture-view.js';
import { readLines, soloScript } from './script-lines.js';
import { partsLists } from './parts-lists.js';
import { lightControl } from './light.js';
import { createSaving } from './saving.js';
import { rgbPng } from './png-rgb.js';
import classicScript from '../../../examples/classic.flare';

const EDIT_DELAY_MS = 150;
// The diagnostics listed (and marked) at most; the rest are counted.
const DIAGNOSTICS_SHOWN = 200;
// The tool's picture limit (from its source, by the build): a larger
// picture is refused here as `flare render` refuses it.
const MAX_SIDE = __FLARE_MAX_SIDE__;
const MAX_PIXELS = __FLARE_MAX_PIXELS__;
const $ = (id) => document.getElementById(id);

const canvas = $('picture');
const context = canvas.getContext('2d', { willReadFrequently: true });
const statusLine = $('status');
const view2d = pictureView({
  box: $('drop'), stage: $('stage'), full: canvas, preview: $('preview'), marker: $('light-marker'), zoomOutput: $('zoom'),
  panToggle: $('pan'),
});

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
let pictureName = 'background.png';
let pictureSize = [0, 0];
let bitmapBase = '';         // where the script's bitmaps are fetched from
let latin1 = false;          // the script file is not UTF-8: keep its bytes one character each
let files = {};              // bitmaps the script names, by the path it wrote
const unavailable = new Map(); // bitmap path -> why the page cannot have it
let flareOnly = false;
let showBefore = false;
let version = 0;             // of the editor's text; checks of older text are dropped
let workerReady = false;
let pictureSent = false;
let renders = 0;
let scriptVersion = 0;       // the version of the text the worker holds
let soloLine = null;         // the draw shown alone while its row is hovered

function say(text, failed = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('failed', failed);
  statusLine.setAttribute('role', failed ? 'alert' : 'status');
}

const lights = lightControl({
  stage: $('stage'), canvas, fieldX: $('light-x'), fieldY: $('light-y'), help: $('light-help'), view: view2d,
  render: (isPreview, inputAt) => requestRender(isPreview, inputAt), say: (text) => say(text, true),
});

// ---- the worker and the frames it sends ------------------------------------

const worker = new Worker('worker.js', { type: 'module' });
let inFlight = false;
let wanted = null;           // the latest picture asked for while one was running
const jobs = [];             // frames that must each be drawn (downloads)

// isPreview: a small frame, while something is dragged; inputAt: the time
// of the input event it answers, for the latency readout.
function requestRender(isPreview, inputAt = performance.now()) {
  wanted = { isPreview, inputAt: Math.min(inputAt, wanted?.inputAt ?? Infinity) };
  pump();
}

function pump() {
  if (inFlight || !workerReady || !pictureSent) return;
  let message = jobs.shift();
  if (!message && wanted) {
    const { isPreview, inputAt } = wanted;
    wanted = null;
    message = soloLine !== null
      ? { purpose: 'solo', isPreview: true, script: encodeScript(soloScript(scriptText(), readLines(scriptText()), soloLine)) }
      : { purpose: showBefore ? 'before' : 'view', isPreview };
    message.inputAt = inputAt;
  }
  if (!message) return;
  inFlight = true;
  worker.postMessage({ type: 'render', light: [...lights.position()], flareOnly, version: scriptVersion, ...message });
}

const latencies = [];        // input to screen, ms, for the benchmark
window.studioLatency = latencies;

function showFrame(frame) {
  const image = new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height);
  if (frame.purpose === 'layer') {
    // Read before the buffer goes back to the worker, below.
    rgbPng(frame.width, frame.height, image.data).then((blob) => download(blob, `${downloadStem()}-flare.png`));
  } else if (frame.purpose === 'solo' && soloLine === null) {
    // The pointer left the row while this was drawn: the picture stays.
  } else if (frame.isPreview) {
    view2d.showPreview(image);
  } else {
    context.putImageData(image, 0, 0);
    view2d.showPreview(null);
  }
  // The buffer goes back to the worker for the next frame.
  worker.postMessage({ type: 'recycle', pixels: frame.pixels }, [frame.pixels]);
  if (frame.purpose === 'layer') return;
  renders += 1;
  const frameKind = frame.purpose === 'view' ? (frame.isPreview ? 'preview' : 'full') : frame.purpose;
  Object.assign(canvas.dataset, {
    frame: frameKind,
    light: frame.light.join(','),
    flareOnly: String(frame.flareOnly),
    size: `${frame.width}x${frame.height}`,
    picture: frame.picture,
    renders: String(renders),
    ms: frame.ms.toFixed(2),
    version: String(frame.version),
  });
  // Input to screen: the frame after the one that takes the new pixels.
  requestAnimationFrame(() => {
    const total = performance.now() - frame.inputAt;
    latencies.push({ kind: frameKind, ms: total, render: frame.ms, size: canvas.dataset.size });
    if (latencies.length > 1000) latencies.splice(0, latencies.length - 1000);
    canvas.dataset.latency = total.toFixed(1);
    $('timing').value = `${total.toFixed(1)} ms input to screen (render ${frame.ms.toFixed(1)} ms${frame.isPreview ? ', preview' : ''})`;
  });
}

worker.onmessage = ({ data }) => {
  switch (data.type) {
    case 'ready':
      workerReady = true;
      scriptChanged(false);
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
      say(data.message, true);
      pump();
      break;
    default:
      break;
  }
};
worker.onerror = (event) => say(`the renderer stopped: ${event.message}`, true);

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
  '.cm-panels': { backgroundColor: '#1d2026', color: '#e4e6ea' },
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
let keyAt = null;            // the last keydown in the editor, for the typing latency
const typingLatencies = [];
window.studioTypingLatency = typingLatencies;
let controls = null;
const view = new EditorView({
  parent: $('editor'),
  state: EditorState.create({
    doc: '',
    extensions: [
      // Lines end at a line feed alone, as the interpreter reads them: a
      // carriage return stays a byte of its line (saved as it was read).
      EditorState.lineSeparator.of('\n'),
      lineNumbers(),
      history(),
      drawSelection(),
      highlightActiveLine(),
      flareScript,
      darkTheme,
      syntaxHighlighting(scriptColours),
      lintGutter(),
      editorHelp,
      keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.contentAttributes.of({ 'aria-label': 'Flare script' }),
      EditorView.domEventHandlers({ keydown: (event) => { keyAt = event.timeStamp; } }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged || update.selectionSet) controls?.update(update.state);
        if (!update.docChanged) return;
        if (keyAt !== null) {
          const at = keyAt;
          keyAt = null;
          requestAnimationFrame(() => typingLatencies.push(performance.now() - at));
        }
        version += 1;
        $('editor').dataset.version = String(version);
        saving.edited(update.state.doc);
        parts.showDraws();
        clearTimeout(editTimer);
        // The controls render their edits themselves, previews while dragging.
        if (!update.transactions.some((t) => t.annotation(controlEdit))) {
          // While the light is dragged, a preview: the full picture comes on release.
          editTimer = setTimeout(() => scriptChanged(lights.dragging()), EDIT_DELAY_MS);
        }
      }),
    ],
  }),
});
const parts = partsLists({
  view,
  palette: $('palette'),
  drawsList: $('draws'),
  onSolo(line) {
    soloLine = line;
    if (line === null) view2d.showPreview(null);
    else requestRender(true);
  },
});
// For the browser tests and the benchmark, which read the text as it is.
$('editor').view = view;
controls = lineControls({
  container: $('line-controls'),
  view,
  preview: () => scriptChanged(true),
  commit: () => scriptChanged(false),
});

function scriptText() { return view.state.doc.toString(); }

function scriptChanged(isPreview) {
  if (!workerReady) return;
  // The module reads the script's bytes, as saved: a file that is not UTF-8
  // keeps its bytes one for one.
  worker.postMessage({ type: 'script', script: encodeScript(scriptText()), files });
  scriptVersion = version;
  if (!isPreview) worker.postMessage({ type: 'check', version });
  requestRender(isPreview);
}

function showDiagnostics(diagnostics) {
  const doc = view.state.doc;
  const marks = [];
  const list = $('diagnostics');
  const items = [];
  for (const { line, message } of diagnostics.slice(0, DIAGNOSTICS_SHOWN)) {
    const at = doc.line(Math.min(Math.max(line, 1), doc.lines));
    marks.push({ from: at.from, to: at.to, severity: 'warning', message });
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.line = String(line);
    button.textContent = `${saving.name()}:${line}: warning: ${message}`;
    button.onclick = () => {
      view.dispatch({ selection: { anchor: at.from }, scrollIntoView: true });
      view.focus();
    };
    item.append(button);
    items.push(item);
  }
  if (diagnostics.length > DIAGNOSTICS_SHOWN) {
    const more = document.createElement('li');
    more.className = 'more';
    more.textContent = `… and ${diagnostics.length - DIAGNOSTICS_SHOWN} more (${diagnostics.length} in all; the first ${DIAGNOSTICS_SHOWN} are listed and marked)`;
    items.push(more);
  }
  list.replaceChildren(...items);
  // A caret in view stays in view (the marks and the list change the
  // layout); one scrolled away is left where the author put it.
  const head = view.state.selection.main.head;
  const caret = view.coordsAtPos(head);
  const pane = view.scrollDOM.getBoundingClientRect();
  const inView = caret && caret.top >= pane.top && caret.bottom <= pane.bottom;
  view.dispatch(setDiagnostics(view.state, marks));
  if (inView) view.dispatch({ effects: EditorView.scrollIntoView(head) });
  list.dataset.version = String(version);
  list.dataset.count = String(diagnostics.length);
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
    // flare studio serves the script's folder under files/ (the examples'
    // under example-files/); a static server, whatever lies beside the page.
    const url = bitmapBase === 'files/' || bitmapBase === 'example-files/'
      ? `${bitmapBase}${encodeURIComponent(path)}`
      : bitmapBase + path.split('/').map(encodeURIComponent).join('/');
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
  parts.setElements(elements);
  setElementNames(elements.map((e) => e.name));
  const wantedPaths = new Set(bitmaps);
  for (const path of Object.keys(files)) if (!wantedPaths.has(path)) delete files[path];
  for (const path of unavailable.keys()) if (!wantedPaths.has(path)) unavailable.delete(path);
  const fresh = bitmaps.filter((path) => !(path in files) && !unavailable.has(path));
  const got = await Promise.all(fresh.map(fetchBitmap));
  showUnavailable();
  // With new bitmaps the script registers more: check and draw again.
  if (got.some(Boolean) && of === version) scriptChanged(false);
}

$('flare-only').addEventListener('change', (event) => {
  flareOnly = event.target.checked;
  requestRender(false);
});
$('before').addEventListener('change', (event) => {
  showBefore = event.target.checked;
  requestRender(false);
});
$('zoom-fit').addEventListener('click', () => view2d.fit());
$('zoom-1').addEventListener('click', () => view2d.actualSize());
$('zoom-in').addEventListener('click', () => view2d.zoomIn());
$('zoom-out').addEventListener('click', () => view2d.zoomOut());

// ---- the picture -------------------------------------------------------------

function pictureAllowed(width, height) {
  return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}
const limitText = `at most ${MAX_SIDE} pixels a side and ${MAX_PIXELS} pixels in all, as flare render`;

function setPicture(width, height, pixels, name) {
  pictureName = name;
  pictureSize = [width, height];
  view2d.setSize(width, height);
  view2d.showPreview(null);
  worker.postMessage({ type: 'picture', name, width, height, pixels: pixels.buffer }, [pixels.buffer]);
  pictureSent = true;
  showName();
  requestRender(false);
}

// A picture the browser decodes. Without colour management, so that an
// untagged 8-bit picture gives the bytes the tool reads from it.
async function decodePicture(blob, name) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const { width, height } = bitmap;
  if (!pictureAllowed(width, height)) {
    bitmap.close();
    throw new RangeError(`the picture is too large (${width}x${height}; the studio takes ${limitText})`);
  }
  const scratch = new OffscreenCanvas(width, height);
  const scratchContext = scratch.getContext('2d');
  scratchContext.drawImage(bitmap, 0, 0);
  const { data } = scratchContext.getImageData(0, 0, width, height);
  bitmap.close();
  setPicture(width, height, new Uint8Array(data.buffer), name);
}

async function loadPictureFile(file) {
  if (!/\.(png|jpe?g|bmp)$/i.test(file.name) && !/^image\/(png|jpeg|bmp)$/.test(file.type)) {
    say(`${file.name}: the studio takes PNG, JPEG and BMP pictures`, true);
    return;
  }
  try {
    await decodePicture(file, file.name);
    say(`drawing on ${file.name}`);
  } catch (error) {
    say(`${file.name}: ${error instanceof RangeError ? error.message : `cannot decode the picture (${error.message ?? error})`}`, true);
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

// ---- saving, opening and downloading -----------------------------------------

function encodeScript(text) {
  if (!latin1) return new TextEncoder().encode(text);
  return Uint8Array.from(text, (c) => Math.min(c.charCodeAt(0), 255));
}

function decodeScript(bytes) {
  try {
    latin1 = false;
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    latin1 = true;
    return Array.from(bytes, (b) => String.fromCharCode(b)).join('');
  }
}

const saving = createSaving({
  view, say, encodeScript, decodeScript, $, token: () => token, session: () => session, onName: showName,
  latin1: () => latin1,
  opened: (base) => {
    bitmapBase = base;
    files = {};
    unavailable.clear();
    scriptChanged(false);
  },
});

function showName() {
  $('script-name').textContent = `${saving.name()}${saving.dirty() ? ' (edited)' : ''}`;
  $('picture-name').textContent = `on ${pictureName} (${pictureSize[0]}x${pictureSize[1]})`;
  document.title = `${saving.name()}${saving.dirty() ? ' *' : ''} on ${pictureName} - flare studio`;
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
const stemOf = (name) => name.replace(/\.[^.]*$/, '') || 'flare';
// The script's name and the picture's: "custom-on-beach".
const downloadStem = () => `${stemOf(saving.name())}-on-${stemOf(pictureName)}`;

$('download-script').addEventListener('click', () => {
  const refusal = saving.unsavable(scriptText());
  if (refusal) {
    say(refusal, true);
    return;
  }
  download(new Blob([encodeScript(scriptText())], { type: 'text/plain' }), saving.name());
});
$('download-png').addEventListener('click', () => {
  canvas.toBlob((blob) => download(blob, `${downloadStem()}.png`), 'image/png');
});
$('download-layer').addEventListener('click', () => {
  jobs.push({ purpose: 'layer', isPreview: false, inputAt: performance.now() });
  pump();
});
window.addEventListener('beforeunload', (event) => {
  if (saving.dirty() && session) event.preventDefault();
});

// ---- start ---------------------------------------------------------------------

async function start() {
  try {
    const response = await fetch('api/session');
    if (response.ok && response.headers.get('Content-Type')?.startsWith('application/json')) {
      session = await response.json();
    }
  } catch {
    session = null;
  }
  if (session) {
    bitmapBase = 'files/';
    await saving.openFirst(session);
    const picture = await fetch('api/image');
    const width = Number(picture.headers.get('X-Image-Width'));
    const height = Number(picture.headers.get('X-Image-Height'));
    setPicture(width, height, new Uint8Array(await picture.arrayBuffer()), session.image);
  } else {
    saving.disableSaving();
    saving.openText(classicScript, 'classic.flare', null);
    try {
      await decodePicture(await (await fetch('background.png')).blob(), 'background.png');
    } catch (error) {
      say(`cannot load the bundled background: ${error.message ?? error}`, true);
    }
  }
  lights.show();
  showName();
  saving.listPresets();
  scriptChanged(false);
}

start();
