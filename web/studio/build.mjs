// Builds the studio page into one folder that any static server can serve:
// the page, its style, the bundled editor (studio.js), the renderer worker
// with the library's JS layer (worker.js), the module's glue and its
// flare.wasm, the same with threads (flare-threads.mjs, .wasm and
// .worker.js), and the bundled background.
//
//   node build.mjs [--wasm FOLDER] [--out FOLDER]
//
// FOLDER defaults: the wasm preset's build/wasm/web, and build/studio.
import { build } from 'esbuild';
import { copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? resolve(process.argv[at + 1]) : fallback;
};
const wasm = option('--wasm', join(root, 'build/wasm/web'));
const out = option('--out', join(root, 'build/studio'));

for (const file of ['flare.js', 'flare.mjs', 'flare.wasm']) {
  if (!existsSync(join(wasm, file))) {
    console.error(`studio build: ${join(wasm, file)} is missing; build the module first:\n` +
      '  cmake --preset wasm && cmake --build --preset wasm');
    process.exit(1);
  }
}
const commands = join(here, 'src/commands.json');
if (!existsSync(commands)) {
  console.error(`studio build: ${commands} is missing; it is generated from the tool's command table`);
  process.exit(1);
}
mkdirSync(out, { recursive: true });

// The tool's picture limit, read from its source, so that the page refuses
// what flare render refuses and nothing else.
const formats = readFileSync(join(root, 'tools/flare/image_formats.h'), 'utf8');
const side = /kMaxPictureSide = (\d+);/.exec(formats);
const pixels = /kMaxPicturePixels = uint64_t\{1\} << (\d+);/.exec(formats);
if (!side || !pixels) {
  console.error('studio build: cannot read the picture limit from tools/flare/image_formats.h');
  process.exit(1);
}

// The worker takes the JS layer from the module's build, so that the page
// ships the layer, glue and module of one build. The layer loads the glue
// (flare.mjs) at run time from beside the worker, and the glue flare.wasm.
const moduleLayer = {
  name: 'module-layer',
  setup(b) {
    b.onResolve({ filter: /^flare-web$/ }, () => ({ path: join(wasm, 'flare.js') }));
  },
};

await build({
  entryPoints: { studio: join(here, 'src/main.js'), worker: join(here, 'src/worker.js') },
  outdir: out,
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'linked',
  loader: { '.flare': 'text' },
  define: { __FLARE_MAX_SIDE__: side[1], __FLARE_MAX_PIXELS__: String(2 ** Number(pixels[1])) },
  plugins: [moduleLayer],
  logLevel: 'warning',
});
copyFileSync(join(here, 'index.html'), join(out, 'index.html'));
copyFileSync(join(here, 'studio.css'), join(out, 'studio.css'));
for (const file of ['flare.mjs', 'flare.wasm']) copyFileSync(join(wasm, file), join(out, file));
// The module with threads, which the worker loads where the page is
// cross-origin isolated: its glue, its module and the script each of its
// threads' Web Workers starts from. A module's build without it (threads
// turned off) leaves the page on one thread.
const threaded = ['flare-threads.mjs', 'flare-threads.wasm', 'flare-threads.worker.js'];
if (threaded.every((file) => existsSync(join(wasm, file)))) {
  for (const file of threaded) copyFileSync(join(wasm, file), join(out, file));
} else {
  console.warn(`studio build: no module with threads in ${wasm}; the page renders on one thread`);
}
copyFileSync(join(root, 'examples/background.png'), join(out, 'background.png'));
// The bundled examples, for a page served by a static server.
const examples = readdirSync(join(root, 'examples')).filter((n) => n.endsWith('.flare')).sort();
mkdirSync(join(out, 'examples'), { recursive: true });
for (const name of examples) copyFileSync(join(root, 'examples', name), join(out, 'examples', name));
cpSync(join(root, 'examples/elements'), join(out, 'examples/elements'), { recursive: true });
writeFileSync(join(out, 'examples/index.json'), JSON.stringify(examples));
console.log(`studio build: ${out}`);
