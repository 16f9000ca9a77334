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
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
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
mkdirSync(out, { recursive: true });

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
console.log(`studio build: ${out}`);
