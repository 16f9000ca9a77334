// Type declarations of flare.js, the flare library over its WebAssembly build.
// The module's own header comment documents every call in full.

/** Bitmap files a script registers, by the path the script writes. */
export type FlareFiles =
  | Record<string, Uint8Array | ArrayBuffer>
  | Map<string, Uint8Array | ArrayBuffer>;

/** A script's text (written as UTF-8) or its bytes. */
export type FlareScript = string | Uint8Array;

export interface RenderOptions {
  script: FlareScript;
  files?: FlareFiles;
  width: number;
  height: number;
  /** The light as fractions of width and height; default [0.3, 0.3]. */
  light?: [number, number];
  /** Painted in place and returned; without it the flare is drawn on black. */
  pixels?: Uint8Array | Uint8ClampedArray;
  /** 'rgba' (4 bytes a pixel, alpha untouched; the default) or 'bgr'. */
  format?: 'rgba' | 'bgr';
  [option: string]: unknown;
}

export interface Diagnostic {
  line: number;
  message: string;
}

export interface CheckResult {
  diagnostics: Diagnostic[];
  /** Every registerflare path as the script wrote it, in order. */
  bitmaps: string[];
}

export interface ElementThumbnail {
  name: string;
  thumbnail: { width: number; height: number; data: Uint8ClampedArray };
}

/** An element list that keeps what its scripts register across renders. */
export interface FlareList {
  render(options: RenderOptions): Uint8Array | Uint8ClampedArray;
  dispose(): void;
}

/** The Emscripten module, for hosts that drive the C interface. */
export interface FlareModule {
  _DoFlare(params: number, image: number): number;
  _malloc(bytes: number): number;
  _free(pointer: number): void;
  HEAPU8: Uint8Array;
  FS: any;
  stringToUTF8(text: string, pointer: number, bytes: number): void;
  UTF8ToString(pointer: number): string;
  [name: string]: any;
}

export interface Flare {
  render(options: RenderOptions): Uint8Array | Uint8ClampedArray;
  newList(): FlareList;
  check(script: FlareScript, files?: FlareFiles): CheckResult;
  elements(script: FlareScript, files?: FlareFiles, options?: { size?: number }): ElementThumbnail[];
  /** How many threads a render draws on, the calling one included. */
  readonly threads: number;
  /** The module's heap as it is now (current even when another thread grew it). */
  heap(): Uint8Array;
  /** Ends the module's threads; the flare cannot render after it. */
  close(): void;
  readonly module: FlareModule;
}

export interface CreateOptions {
  /**
   * Threads a render draws on (default 1, at most 16): above 1, where memory can be
   * shared (cross-origin isolated pages, node), the module with threads is loaded.
   */
  threads?: number;
  /** Where to import flare.mjs (flare-threads.mjs with threads) from; default beside flare.js. */
  moduleUrl?: string | URL;
  /** The module's bytes instead of fetching flare.wasm (node passes them). */
  wasmBinary?: ArrayBuffer | Uint8Array;
  locateFile?: (path: string, prefix: string) => string;
  [option: string]: unknown;
}

export function createFlare(options?: CreateOptions): Promise<Flare>;
