// Installs the npm package's tarball into a fresh project and renders a
// script with it in Chromium, in the page and in a module worker (there with
// threads: the page is served cross-origin isolated, so the package's
// threaded module and its worker script load); both must give the
// reference's RGBA bytes (the flare on black, as
// `flare render --flare-only` draws it).
//
//   node npm_package.mjs TARBALL SCRIPT REFERENCE.rgba WIDTH HEIGHT LIGHTX LIGHTY
import { execFileSync } from 'node:child_process';
import { accessSync, constants, copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const { chromium } = createRequire(join(root, 'web/studio/package.json'))('playwright-core');
const [tarball, script, reference, width, height, lightX, lightY] = process.argv.slice(2);

function chromiumPath() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  }
  throw new Error('chromium is not on PATH');
}

const expected = { width: Number(width), height: Number(height), rgba: readFileSync(reference) };
const project = mkdtempSync(join(tmpdir(), 'flare-npm-'));
try {
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', resolve(tarball)], {
    cwd: project, stdio: 'inherit',
  });
  copyFileSync(script, join(project, 'script.flare'));
  const render = (threads) => `
    const script = await (await fetch('./script.flare')).text();
    const flare = await createFlare({ threads: ${threads} });
    const pixels = flare.render({ script, width: ${expected.width}, height: ${expected.height},
                                  light: [${Number(lightX)}, ${Number(lightY)}] });`;
  writeFileSync(join(project, 'worker.js'), `
    import { createFlare } from './node_modules/flare-wasm/flare.js';
    ${render(4)}
    postMessage({ threads: flare.threads, pixels: Array.from(pixels) });`);
  writeFileSync(join(project, 'index.html'), `<!doctype html><script type="module">
    import { createFlare } from './node_modules/flare-wasm/flare.js';
    try {
      ${render(1)}
      window.pageResult = Array.from(pixels);
      const worker = new Worker('./worker.js', { type: 'module' });
      worker.onmessage = (e) => { window.workerThreads = e.data.threads; window.workerResult = e.data.pixels; };
      worker.onerror = (e) => { window.failure = 'worker: ' + e.message; };
    } catch (e) { window.failure = String(e); }
  </script>`);

  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
                  '.wasm': 'application/wasm', '.flare': 'text/plain' };
  const server = http.createServer((req, res) => {
    const path = join(project, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    try {
      const body = readFileSync(path);
      res.writeHead(200, {
        'Content-Type': types[extname(path)] ?? 'application/octet-stream',
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
      });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.waitForFunction(() => window.failure || (window.pageResult && window.workerResult), null, { timeout: 60000 });
    const failure = await page.evaluate(() => window.failure);
    if (failure) throw new Error(failure);
    for (const where of ['pageResult', 'workerResult']) {
      const got = Buffer.from(await page.evaluate((name) => window[name], where));
      if (!got.equals(expected.rgba)) throw new Error(`the package's render in the ${where.replace('Result', '')} differs from the reference`);
    }
    const threads = await page.evaluate(() => window.workerThreads);
    if (!(threads > 1)) throw new Error(`the worker's render ran on ${threads} thread(s), not on the threaded module`);
    console.log(`npm package: the page and the worker (on ${threads} threads) render the reference bytes`);
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  rmSync(project, { recursive: true, force: true });
}
