// Milliseconds per preview render of the classic scene at 1280x720 in
// headless Chromium: flare studio serves the bundled example and background,
// the light is dragged across the picture, and the worker's time for each
// frame is collected (the render call alone, as the page shows it).
//
//   node web/studio/bench/preview.mjs [FRAMES]     (after the stage's build)
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const flare = process.env.FLARE_TOOL ?? join(root, 'build/release/tools/flare/flare');
const frames = Number(process.argv[2] ?? 300);
const cwd = mkdtempSync(join(tmpdir(), 'flare-studio-bench-'));
const studio = spawn(flare, ['studio', '--no-open'], { cwd, stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((done) => studio.stdout.once('data', (d) => done(String(d).trim().split(' ').pop())));
const executablePath = process.env.CHROMIUM
  ?? spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
const browser = await chromium.launch({
  executablePath, args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.goto(url);
  await page.waitForSelector('#picture[data-frame="full"]');
  const cdp = await page.context().newCDPSession(page);
  const memory = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const heap = await page.workers()[0].evaluate(() => self.flareHeapBytes());
    return `page JS heap ${(usedSize / 1048576).toFixed(1)} MiB, module heap ${(heap / 1048576).toFixed(1)} MiB`;
  };
  const memoryBefore = await memory();
  const box = await page.locator('#picture').boundingBox();
  await page.mouse.move(box.x + 5, box.y + box.height / 2);
  await page.mouse.down();
  const times = [];
  for (let i = 0; i < frames; ++i) {
    const before = Number(await page.getAttribute('#picture', 'data-renders'));
    const t = (i % 100) / 100;
    await page.mouse.move(box.x + box.width * (0.05 + 0.9 * t), box.y + box.height * (0.2 + 0.6 * t));
    await page.waitForFunction((n) => Number(document.getElementById('picture').dataset.renders) > n, before);
    if (await page.getAttribute('#picture', 'data-frame') === 'preview') {
      times.push(Number(await page.getAttribute('#picture', 'data-ms')));
    }
  }
  await page.mouse.up();
  await page.waitForSelector('#picture[data-frame="full"]');
  console.log(`memory before: ${memoryBefore}; after: ${await memory()}`);
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`classic 1280x720 preview in Chromium: ${times.length} frames, median ${at(0.5).toFixed(2)} ms, ` +
    `best ${times[0].toFixed(2)} ms, 90th percentile ${at(0.9).toFixed(2)} ms`);
} finally {
  await browser.close();
  studio.kill('SIGTERM');
  rmSync(cwd, { recursive: true, force: true });
}
