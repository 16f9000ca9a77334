/**
 * flare.js - the flare library in the browser, over its WebAssembly build.
 *
 * A plain ES module with no build step. It loads flare.mjs and flare.wasm
 * from its own folder (build/wasm/web/ holds all three after
 * `cmake --build --preset wasm`) and draws exactly the bytes of the native
 * library and of flare.dll.
 *
 *   import { createFlare } from './flare.js';
 *   const flare = await createFlare();
 *
 *   flare.render({ script, files, width, height, light: [x, y], pixels, format })
 *       Runs the script (its text, or its bytes as a Uint8Array: text is
 *       written as UTF-8) on the pixels as `flare render` does: with a fresh
 *       element list, relative bitmap paths resolved against the script's
 *       folder. files maps bitmap paths, as the script writes them, to their
 *       bytes (an object or a Map of Uint8Array / ArrayBuffer). format is
 *       'rgba' (4 bytes a pixel, the default; alpha passes through untouched)
 *       or 'bgr' (3 bytes, the library's own layout). pixels is a
 *       Uint8Array or Uint8ClampedArray of width * height * 4 (or 3) bytes,
 *       painted in place and returned; without pixels the flare is painted on
 *       black (opaque for 'rgba') in a new Uint8ClampedArray. light holds the
 *       light's position as fractions of the width and height (default
 *       [0.3, 0.3]), rounded to 32-bit floats as Math.fround does.
 *       A missing or unreadable bitmap is passed over as the library passes
 *       it over; arguments of the wrong type or size throw a TypeError or
 *       RangeError before anything is drawn. The script and its files are
 *       written to a folder of their own in the module's file system for the
 *       call (the script as script.flare there; absolute file names stand
 *       where they say) and removed again afterwards.
 *
 *   flare.newList()
 *       A list of elements that persists across renders, as a loaded
 *       library's does: elements that its scripts register stay for later
 *       renders. Returns { render(options), dispose() }; its render takes the
 *       options of flare.render. dispose() releases the list.
 *
 *   flare.check(script, files)
 *       What the library does with each line, in the words of `flare check`:
 *       { diagnostics: [{ line, message }], bitmaps: [path, ...] }, bitmaps
 *       being every registerflare path as the script wrote it, in order.
 *
 *   flare.elements(script, files, { size = 64 } = {})
 *       The elements the script can draw: the built-ins and those it
 *       registers, in list order, as [{ name, thumbnail: { width, height,
 *       data } }], each thumbnail the element white on black, size x size
 *       opaque RGBA pixels (data a Uint8ClampedArray, ready for ImageData).
 *
 *   flare.module
 *       The Emscripten module itself, for hosts that drive the C interface:
 *       _DoFlare, _malloc, _free, FS and HEAPU8 (take HEAPU8 afresh after
 *       each call: the heap grows; with threads, flare.heap() gives a view
 *       that is current even when another thread grew it).
 *
 *   flare.threads
 *       How many threads a render draws on, the calling one included: 1 with
 *       the single-threaded module.
 *
 *   flare.close()
 *       Ends the module's threads (their Web Workers, or node's worker
 *       threads, which would otherwise keep node running); the flare cannot
 *       render after it. Nothing to do for the single-threaded module.
 *
 * createFlare(options) takes { threads, moduleUrl, wasmBinary, locateFile }:
 * where to import flare.mjs from (default: beside this file) and, instead of
 * fetching flare.wasm, its bytes (node passes them, its fetch cannot read
 * files). threads (default 1) asks for renders drawn in bands of rows on that
 * many threads (at most 16), the same bytes as on one: where memory can be
 * shared (a page served cross-origin isolated, a worker of one, or node),
 * the module with threads is loaded instead, flare-threads.mjs with
 * flare-threads.wasm and flare-threads.worker.js beside it (its moduleUrl and
 * wasmBinary are then those of flare-threads), and flare.threads says how
 * many it got; elsewhere the single-threaded module renders on one. Its
 * thread pool starts with the module, one Web Worker per core the browser
 * reports (at most 16). DoFlare stays on the calling thread either way.
 *
 * Calls are synchronous and run one at a time; in a page, run them in a Web
 * Worker so that the page stays responsive (a render with threads waits for
 * them, which only a worker may do without stalling the page).
 */

const FORMATS = { bgr: 0, rgba: 1 };
const BYTES_PER_PIXEL = { bgr: 3, rgba: 4 };
const DONE = 0;
const OUT_OF_MEMORY = 2;
const WORK_FOLDER = '/flare';
const SCRIPT_NAME = 'script.flare';

const MAX_THREADS = 16;

// Whether this context can share memory with workers: cross-origin isolated
// in a browser; node has no such notion and always can.
export function canShareMemory() {
  if (typeof SharedArrayBuffer !== 'function') return false;
  return globalThis.crossOriginIsolated !== false;
}

export async function createFlare(options = {}) {
  const { threads = 1 } = options;
  if (!Number.isInteger(threads) || threads < 1) {
    throw new RangeError(`flare: threads must be a whole number from 1, not ${threads}`);
  }
  const threaded = threads > 1 && canShareMemory();
  const moduleUrl = options.moduleUrl ??
    new URL(threaded ? './flare-threads.mjs' : './flare.mjs', import.meta.url);
  if (threaded) await provideNodeGlobals(moduleUrl);
  const { default: factory } = await import(moduleUrl.toString());
  const settings = {};
  if (options.wasmBinary) settings.wasmBinary = options.wasmBinary;
  if (options.locateFile) settings.locateFile = options.locateFile;
  const module = await factory(settings);
  const inUse = threaded ? module._flare_use_threads(Math.min(threads, MAX_THREADS)) : 1;
  return new Flare(module, inUse);
}

// The threaded glue of this emscripten release, loaded as an ES module in
// node, still reaches for CommonJS's require and __dirname: give them,
// where they are missing, as the glue's own folder's.
async function provideNodeGlobals(moduleUrl) {
  if (typeof process !== 'object' || !process.versions?.node) return;
  const url = new URL(moduleUrl.toString());
  if (url.protocol !== 'file:') return;
  // Named through variables, so that a bundler for the web leaves them be.
  const nodeModule = 'node:module';
  const nodeUrl = 'node:url';
  const { createRequire } = await import(nodeModule);
  const { fileURLToPath } = await import(nodeUrl);
  globalThis.require ??= createRequire(url);
  globalThis.__dirname ??= fileURLToPath(new URL('.', url));
}

class Flare {
  constructor(module, threads) {
    this.module = module;
    this.threads = threads;
    this.jobs = 0;
  }

  // The heap as it is now: with threads, memory grown by another thread
  // leaves this thread's views short until they are taken again.
  heap() {
    const memory = this.module.wasmMemory;
    if (memory && this.module.HEAPU8.length !== memory.buffer.byteLength) {
      return new Uint8Array(memory.buffer);
    }
    return this.module.HEAPU8;
  }

  render(options) {
    return this.#render(0, options);
  }

  close() {
    this.module.PThread?.terminateAllThreads();
    this.closed = true;
  }

  newList() {
    const handle = this.module._flare_new_list();
    if (handle === 0) throw new RangeError('flare: out of memory for a new element list');
    let live = true;
    const flare = this;
    return {
      render(options) {
        if (!live) throw new TypeError('flare: this list has been disposed of');
        return flare.#render(handle, options);
      },
      dispose() {
        if (live) flare.module._flare_free_list(handle);
        live = false;
      },
    };
  }

  check(script, files) {
    return this.#withScript(script, files, (path) => {
      const json = this.module._flare_check(path);
      if (json === 0) throw new RangeError('flare: out of memory while checking the script');
      try {
        return JSON.parse(this.module.UTF8ToString(json));
      } finally {
        this.module._free(json);
      }
    });
  }

  elements(script, files, { size = 64 } = {}) {
    if (!Number.isInteger(size) || size < 1 || size > 1024) {
      throw new RangeError('flare: the thumbnail size must be a whole number from 1 to 1024');
    }
    const m = this.module;
    return this.#withScript(script, files, (path) => {
      const list = m._flare_script_elements(path);
      if (list === 0) throw new RangeError('flare: out of memory while listing the elements');
      const bytes = size * size * 4;
      const buffer = m._malloc(bytes);
      try {
        if (buffer === 0) throw new RangeError('flare: out of memory for a thumbnail');
        const found = [];
        const count = m._flare_list_count(list);
        for (let i = 0; i < count; ++i) {
          const name = m.UTF8ToString(m._flare_list_name(list, i));
          const result = m._flare_list_thumbnail(list, i, size, buffer);
          if (result === OUT_OF_MEMORY) throw new RangeError('flare: out of memory for a thumbnail');
          const data = new Uint8ClampedArray(bytes);
          data.set(this.heap().subarray(buffer, buffer + bytes));
          found.push({ name, thumbnail: { width: size, height: size, data } });
        }
        return found;
      } finally {
        m._free(buffer);
        m._flare_free_list(list);
      }
    });
  }

  #render(list, options) {
    if (this.closed) throw new TypeError('flare: this flare has been closed');
    if (options === null || typeof options !== 'object') {
      throw new TypeError('flare: render takes an object of options');
    }
    const { script, files, width, height, light = [0.3, 0.3], format = 'rgba' } = options;
    if (!(format in FORMATS)) throw new TypeError(`flare: format must be 'rgba' or 'bgr', not ${format}`);
    for (const [name, value] of [['width', width], ['height', height]]) {
      if (!Number.isInteger(value) || value < 0) {
        throw new RangeError(`flare: ${name} must be a whole number of pixels, not ${value}`);
      }
    }
    if (!Array.isArray(light) || light.length !== 2 || !light.every((v) => typeof v === 'number')) {
      throw new TypeError('flare: light must be [x, y], fractions of the width and height');
    }
    const bytes = width * height * BYTES_PER_PIXEL[format];
    if (bytes > 0x7fffffff) throw new RangeError(`flare: a ${width}x${height} picture is too large`);
    let pixels = options.pixels;
    if (pixels === undefined) {
      pixels = new Uint8ClampedArray(bytes);
      if (format === 'rgba') for (let i = 3; i < bytes; i += 4) pixels[i] = 255;
    } else if (!(pixels instanceof Uint8Array || pixels instanceof Uint8ClampedArray)) {
      throw new TypeError('flare: pixels must be a Uint8Array or a Uint8ClampedArray');
    } else if (pixels.length !== bytes) {
      throw new RangeError(
        `flare: ${width}x${height} ${format} pixels take ${bytes} bytes, not ${pixels.length}`);
    }

    const m = this.module;
    return this.#withScript(script, files, (path) => {
      // At least one byte, so that an empty picture has an address too.
      const image = m._malloc(Math.max(bytes, 1));
      if (image === 0) throw new RangeError(`flare: out of memory for a ${width}x${height} picture`);
      try {
        this.heap().set(pixels, image);
        const result = m._flare_render(list, path, image, width, height, light[0], light[1],
          FORMATS[format]);
        if (result === OUT_OF_MEMORY) throw new RangeError('flare: out of memory while rendering');
        if (result !== DONE) throw new TypeError('flare: the module refused the render');
        // The heap may have grown during the call: take its view afresh.
        pixels.set(this.heap().subarray(image, image + bytes));
        return pixels;
      } finally {
        m._free(image);
      }
    });
  }

  // Writes the script and the files into a folder of their own in the
  // module's file system, calls run with the script's path on the heap, and
  // removes them all again.
  #withScript(script, files, run) {
    if (typeof script !== 'string' && !(script instanceof Uint8Array)) {
      throw new TypeError('flare: the script must be a string or a Uint8Array of its bytes');
    }
    const entries = fileEntries(files);
    const FS = this.module.FS;
    const folder = `${WORK_FOLDER}/${++this.jobs}`;
    const written = [];
    FS.mkdirTree(folder);
    try {
      for (const [name, bytes] of entries) {
        const path = name.startsWith('/') ? name : `${folder}/${name}`;
        const parent = path.slice(0, path.lastIndexOf('/'));
        if (parent) FS.mkdirTree(parent);
        FS.writeFile(path, bytes);
        written.push(path);
      }
      const scriptPath = `${folder}/${SCRIPT_NAME}`;
      FS.writeFile(scriptPath, script);
      written.push(scriptPath);
      const pathBytes = this.module.lengthBytesUTF8(scriptPath) + 1;
      const path = this.module._malloc(pathBytes);
      if (path === 0) throw new RangeError('flare: out of memory');
      try {
        this.module.stringToUTF8(scriptPath, path, pathBytes);
        return run(path);
      } finally {
        this.module._free(path);
      }
    } finally {
      for (const path of written) {
        try { FS.unlink(path); } catch { /* already gone */ }
      }
      removeTree(FS, folder);
    }
  }
}

function fileEntries(files) {
  if (files === undefined || files === null) return [];
  const entries = files instanceof Map ? [...files.entries()] : Object.entries(files);
  return entries.map(([name, bytes]) => {
    if (typeof name !== 'string' || name === '' || name.includes('\0')) {
      throw new TypeError(`flare: a file name must be a non-empty string, not ${JSON.stringify(name)}`);
    }
    if (bytes instanceof ArrayBuffer) return [name, new Uint8Array(bytes)];
    if (ArrayBuffer.isView(bytes)) {
      return [name, new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)];
    }
    throw new TypeError(`flare: the file ${name} must be a Uint8Array or an ArrayBuffer`);
  });
}

function removeTree(FS, path) {
  let stat;
  try { stat = FS.stat(path); } catch { return; }
  if (FS.isDir(stat.mode)) {
    for (const name of FS.readdir(path)) {
      if (name !== '.' && name !== '..') removeTree(FS, `${path}/${name}`);
    }
    FS.rmdir(path);
  } else {
    FS.unlink(path);
  }
}
