// The studio's renderer: runs the WebAssembly library off the page's thread.
//
// The page sends the picture once (and again when it changes), the script
// and its bitmaps when they change, and one render request at a time; each
// frame comes back in a buffer handed over, not copied, and the page hands
// the buffer back when it has drawn it, so the memory in use stays the same
// from one render to the next.
// web/flare.js, as the module's build holds it (see build.mjs).
import { createFlare } from 'flare-web';

// Longest side of a preview frame, drawn while the light is dragged.
const PREVIEW_SIDE = 1280;
// Spare frame buffers kept for reuse.
const POOL_LIMIT = 4;

let flare = null;
let base = null;    // { width, height, pixels } as the page sent it
let preview = null; // base scaled to the preview size
let script = '';
let files = {};
const pool = [];

// For the benchmark: the module's heap, which should not grow render after render.
self.flareHeapBytes = () => flare?.module.HEAPU8.length ?? 0;

// Loads the module; the one place that knows how. Where the page is
// cross-origin isolated (flare studio serves it so), the module with
// threads, a render's bands drawn on one thread a core; elsewhere the
// single-threaded one.
function loadModule() {
  const threads = self.crossOriginIsolated ? Math.max(1, navigator.hardwareConcurrency || 1) : 1;
  return createFlare({ threads: Math.min(threads, 16) });
}

const loaded = loadModule().then(
  (module) => { flare = module; postMessage({ type: 'ready' }); },
  (error) => { postMessage({ type: 'error', message: `the WebAssembly module did not load: ${error.message ?? error}` }); },
);

function previewOf(picture) {
  const scale = Math.min(1, PREVIEW_SIDE / Math.max(picture.width, picture.height));
  if (scale === 1) return picture;
  const width = Math.max(1, Math.round(picture.width * scale));
  const height = Math.max(1, Math.round(picture.height * scale));
  const src = new Uint32Array(picture.pixels.buffer, picture.pixels.byteOffset, picture.width * picture.height);
  const dst = new Uint32Array(width * height);
  for (let y = 0; y < height; ++y) {
    const row = Math.min(picture.height - 1, Math.floor((y + 0.5) / scale)) * picture.width;
    for (let x = 0; x < width; ++x) {
      dst[y * width + x] = src[row + Math.min(picture.width - 1, Math.floor((x + 0.5) / scale))];
    }
  }
  return { width, height, pixels: new Uint8Array(dst.buffer) };
}

function takeBuffer(bytes) {
  const at = pool.findIndex((b) => b.byteLength === bytes);
  return at >= 0 ? new Uint8Array(pool.splice(at, 1)[0]) : new Uint8Array(bytes);
}

// One frame. purpose: 'view' (the canvas), 'solo' (one element alone, for
// the element list's highlight), 'before' (the picture without the flare),
// or 'layer' (the flare alone on black at full size, for a download).
function render({ light, isPreview, flareOnly, purpose = 'view', script: only, inputAt, version }) {
  const source = isPreview ? preview : base;
  const out = takeBuffer(source.pixels.length);
  if (flareOnly || purpose === 'layer') {
    new Uint32Array(out.buffer).fill(0xff000000); // opaque black, whatever the byte order of RGBA
  } else {
    out.set(source.pixels);
  }
  const started = performance.now();
  if (purpose !== 'before') {
    const painted = flare.render({
      script: only ?? script, files, width: source.width, height: source.height, light, pixels: out, format: 'rgba',
    });
    if (painted && painted !== out && painted.buffer !== out.buffer) out.set(painted);
  }
  const ms = performance.now() - started;
  postMessage({
    type: 'frame', purpose, isPreview, flareOnly, ms, light, inputAt, version, picture: base.name,
    width: source.width, height: source.height, pixels: out.buffer,
  }, [out.buffer]);
}

function check({ version }) {
  const report = flare.check(script, files);
  const elements = flare.elements(script, files);
  const transfer = [];
  for (const element of elements) {
    if (element.thumbnail?.data) transfer.push(element.thumbnail.data.buffer);
  }
  postMessage({ type: 'checked', version, diagnostics: report.diagnostics, bitmaps: report.bitmaps, elements }, transfer);
}

onmessage = async ({ data }) => {
  await loaded;
  if (!flare) return;
  try {
    switch (data.type) {
      case 'picture':
        base = { name: data.name, width: data.width, height: data.height, pixels: new Uint8Array(data.pixels) };
        preview = previewOf(base);
        pool.length = 0;
        break;
      case 'script':
        script = data.script;
        files = data.files;
        break;
      case 'recycle':
        if (pool.length < POOL_LIMIT) pool.push(data.pixels);
        break;
      case 'render':
        if (base) render(data);
        break;
      case 'check':
        check(data);
        break;
      default:
        break;
    }
  } catch (error) {
    postMessage({ type: 'error', render: data.type === 'render', message: String(error?.message ?? error) });
  }
};
