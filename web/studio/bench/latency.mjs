// Input-to-screen latency of the studio page in headless Chromium: from a
// pointer event's timestamp to the requestAnimationFrame after the canvas
// shows the frame that answers it, during a drag of the light (100 moves
// at about 60 a second), and from a keydown in the editor to the frame
// after the editor's update, typing while the light is dragged. Pictures of
// 1280x720, 3840x2160 and 8000x8000 in a 1280x720 window; medians.
//
//   node web/studio/bench/latency.mjs [MOVES]     (after the stage's build)
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const flare = process.env.FLARE_TOOL ?? join(root, 'build/release/tools/flare/flare');
const moves = Number(process.argv[2] ?? 100);
const cwd = mkdtempSync(join(tmpdir(), 'flare-studio-latency-'));
const executablePath = process.env.CHROMIUM
  ?? spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
const browser = await chromium.launch({
  executablePath, args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

try {
  for (const size of ['1280x720', '3840x2160', '8000x8000']) {
    const picture = join(cwd, `picture-${size}.png`);
    execFileSync(flare, ['render', join(root, 'examples/sun.flare'), '--flare-only', '--size', size, '-o', picture]);
    const studio = spawn(flare, ['studio', '--no-open', join(root, 'examples/classic.flare'), picture], { cwd, stdio: ['ignore', 'pipe', 'inherit'] });
    const url = await new Promise((done) => studio.stdout.once('data', (d) => done(String(d).trim().split(' ').pop())));
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    try {
      await page.goto(url);
      await page.waitForSelector(`#picture[data-frame="full"][data-size="${size}"]`, { timeout: 120000 });
      const box = await page.locator('#stage').boundingBox();
      const at = (i) => [box.x + box.width * (0.1 + 0.8 * (i % 50) / 50), box.y + box.height * (0.2 + 0.6 * (i % 50) / 50)];

      // A drag: moves at about 60 a second, the frames they give.
      await page.mouse.move(...at(0));
      await page.mouse.down();
      await page.evaluate(() => { window.studioLatency.length = 0; });
      for (let i = 1; i <= moves; ++i) {
        await page.mouse.move(...at(i));
        await pause(16);
      }
      await pause(200);
      const drag = await page.evaluate(() => window.studioLatency.filter((l) => l.kind === 'preview'));

      // Typing in the editor while the light is held and moved.
      await page.evaluate(() => {
        const { view } = document.getElementById('editor');
        view.dispatch({ changes: { from: view.state.doc.length, insert: '\n; ' }, selection: { anchor: view.state.doc.length + 3 } });
        view.focus();
        window.studioTypingLatency.length = 0;
      });
      for (let i = 1; i <= moves; ++i) {
        await page.mouse.move(...at(i));
        await page.keyboard.press('x');
        await pause(16);
      }
      await page.mouse.up();
      await pause(300);
      const typing = await page.evaluate(() => [...window.studioTypingLatency]);
      console.log(`${size}: drag input to screen median ${median(drag.map((l) => l.ms)).toFixed(1)} ms over ${drag.length} frames `
        + `(render ${median(drag.map((l) => l.render)).toFixed(1)} ms, preview ${drag[0]?.size}); `
        + `typing while dragging, keydown to screen median ${median(typing).toFixed(1)} ms over ${typing.length} keys`);
    } finally {
      await page.close();
      studio.kill('SIGTERM');
    }
  }
} finally {
  await browser.close();
  rmSync(cwd, { recursive: true, force: true });
}
