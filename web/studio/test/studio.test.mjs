// flare studio end to end: the real tool serving the built page to Debian's
// Chromium, checked against the native renderer and the native checker.
//
// Needs build/release (the tool) and build/studio (the page); the stage
// script scripts/test.d/70-studio.sh builds both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import http from 'node:http';
import {
  chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  artefacts, assertDownloads, assertDrawnAsNative, bmpToRgba, canvasBytes, dropFile, flare, here, listing, openPage,
  pngOfCanvas, request, root, startStudio, stopStudio,
} from './support.mjs';

// A copy of the custom example (it registers bitmaps), an opaque 8-bit
// picture, a bitmap outside the script's folder, a symlink to it and a pipe.
let work, folder, script, picture, secret, studio;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'flare-studio-test-'));
  folder = join(work, 'flares');
  mkdirSync(folder);
  cpSync(join(root, 'examples/elements'), join(folder, 'elements'), { recursive: true });
  script = join(folder, 'custom.flare');
  copyFileSync(join(root, 'examples/custom.flare'), script);
  chmodSync(script, 0o640);
  picture = join(folder, 'picture.png');
  copyFileSync(join(root, 'examples/background.png'), picture);
  secret = join(work, 'secret.bmp');
  copyFileSync(join(root, 'examples/elements/iris.bmp'), secret);
  symlinkSync('../secret.bmp', join(folder, 'link.bmp'));
  writeFileSync(join(work, 'outside.flare'), 'size 1\n');
  symlinkSync('../outside.flare', join(folder, 'away.flare'));
  execFileSync('mkfifo', [join(folder, 'pipe.bmp')]);
  studio = await startStudio([script, picture], work);
});
after(async () => {
  await stopStudio(studio);
  rmSync(work, { recursive: true, force: true });
});

test('refuses requests without the token, for another host, or outside the script folder, and changes nothing', async () => {
  const { port, token } = studio;
  const host = `127.0.0.1:${port}`;
  const origin = `http://${host}`;
  const scriptBefore = readFileSync(script);
  const filesBefore = listing(work);

  const first = await request(port, { path: `/?token=${token}`, headers: { Host: host } });
  assert.equal(first.status, 200);
  const setCookie = first.headers['set-cookie'][0];
  assert.match(setCookie, /HttpOnly/);
  assert.match(setCookie, /SameSite=Strict/);
  const cookie = setCookie.split(';')[0];
  const ok = { Host: host, Cookie: cookie };

  const cases = [
    ['no token, no cookie', { path: '/api/script', headers: { Host: host } }, 403],
    ['a wrong token', { path: `/?token=${'0'.repeat(64)}`, headers: { Host: host } }, 403],
    ['a wrong cookie', { path: '/api/script', headers: { Host: host, Cookie: `${cookie.split('=')[0]}=${'0'.repeat(64)}` } }, 403],
    ['the token under another host name', { path: `/?token=${token}`, headers: { Host: `localhost:${port}` } }, 403],
    ['a rebound host name', { path: '/api/script', headers: { ...ok, Host: `attacker.example:${port}` } }, 403],
    ['another port', { path: '/api/script', headers: { ...ok, Host: `127.0.0.1:${port + 1}` } }, 403],
    ['no Host', { path: '/api/script', headers: { Cookie: cookie } }, 403],
    ['another site as Origin', { path: '/api/script', headers: { ...ok, Origin: 'http://attacker.example' } }, 403],
    ['.. out of the folder', { path: '/files/..%2Fsecret.bmp', headers: ok }, 403],
    ['.. unescaped', { path: '/files/elements/../../secret.bmp', headers: ok }, 403],
    ['an absolute path', { path: `/files/${encodeURIComponent(secret)}`, headers: ok }, 403],
    ['a symlink out of the folder', { path: '/files/link.bmp', headers: ok }, 403],
    ['a folder', { path: '/files/elements', headers: ok }, 403],
    ['a named pipe', { path: '/files/pipe.bmp', headers: ok }, 403],
    ['a file inside that is no BMP', { path: '/files/custom.flare', headers: ok }, 403],
    ['a NUL byte', { path: '/files/elements%2Firis.bmp%00.png', headers: ok }, 403],
    ['a script outside the folder', { path: '/api/script?name=..%2Foutside.flare', headers: ok }, 403],
    ['a script that is no .flare file', { path: '/api/script?name=picture.png', headers: ok }, 403],
    ['a script symlinked out of the folder', { path: '/api/script?name=away.flare', headers: ok }, 403],
    ['an example outside the examples', { path: '/api/example?name=..%2FREADME.md', headers: ok }, 404],
    ["an example's bitmap outside the examples", { path: '/example-files/..%2FREADME.md', headers: ok }, 403],
    ['save over a symlink out of the folder', { method: 'POST', path: '/api/save?name=away.flare', headers: { ...ok, 'X-Flare-Token': token, Origin: origin, 'If-Match': '*' }, body: 'x' }, 400],
    ['save without the token header', { method: 'POST', path: '/api/save', headers: { ...ok, Origin: origin }, body: 'x' }, 403],
    ['save without Origin', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token }, body: 'x' }, 403],
    ['save from another Origin', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token, Origin: 'http://attacker.example' }, body: 'x' }, 403],
    ['save with a wrong token', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': '0'.repeat(64), Origin: origin }, body: 'x' }, 403],
    ['a body over the cap', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token, Origin: origin, 'Content-Length': 2 << 20 }, withhold: true }, 413],
    ['a body of unstated length', { method: 'POST', path: '/api/save', headers: { ...ok, 'X-Flare-Token': token, Origin: origin, 'Transfer-Encoding': 'chunked' }, body: 'size 1\n' }, 411],
  ];
  for (const [what, req, status] of cases) {
    const res = await request(port, req);
    assert.equal(res.status, status, `${what}: ${res.body}`);
    assert.equal(res.headers['access-control-allow-origin'], undefined, what);
  }
  const refusal = await request(port, { path: '/files/link.bmp', headers: ok });
  assert.match(String(refusal.body), /link\.bmp: outside the script's folder/);

  // The same cookie reaches what the script names inside its folder.
  const inside = await request(port, { path: '/files/elements%2Firis.bmp', headers: ok });
  assert.equal(inside.status, 200);
  assert.deepEqual(inside.body, readFileSync(join(folder, 'elements/iris.bmp')));
  assert.equal(inside.headers['referrer-policy'], 'no-referrer');

  assert.deepEqual(readFileSync(script), scriptBefore);
  assert.equal(statSync(script).mode & 0o777, 0o640);
  assert.equal(listing(work), filesBefore);
});

test('without a script, saves the example only under a new plain name in the working folder', async () => {
  const cwd = mkdtempSync(join(work, 'new-'));
  writeFileSync(join(cwd, 'taken.flare'), 'size 10\n');
  const fresh = await startStudio([], cwd);
  try {
    const host = `127.0.0.1:${fresh.port}`;
    const first = await request(fresh.port, { path: `/?token=${fresh.token}`, headers: { Host: host } });
    const headers = {
      Host: host, Cookie: first.headers['set-cookie'][0].split(';')[0], Origin: `http://${host}`, 'X-Flare-Token': fresh.token,
    };
    const example = await request(fresh.port, { path: '/api/script', headers });
    assert.deepEqual(example.body, readFileSync(join(root, 'examples/classic.flare')));
    const create = { ...headers, 'If-None-Match': '*' };
    for (const [name, status, withHeaders = create] of [
      ['', 400], ['../up.flare', 400], ['sub/x.flare', 400], ['.hidden', 400], ['.flare', 400], ['pic.png', 400],
      ['taken.flare', 412], ['new.flare', 428, headers], ['taken.flare', 412, { ...headers, 'If-Match': '"0000000000000000"' }],
    ]) {
      const res = await request(fresh.port, { method: 'POST', path: `/api/save?name=${encodeURIComponent(name)}`, headers: withHeaders, body: 'size 1\n' });
      assert.equal(res.status, status, `${JSON.stringify(name)}: ${res.body}`);
    }
    assert.deepEqual(readdirSync(cwd), ['taken.flare']);
    assert.equal(readFileSync(join(cwd, 'taken.flare'), 'utf8'), 'size 10\n');
    const saved = await request(fresh.port, { method: 'POST', path: '/api/save?name=mine.flare', headers: create, body: 'size 2\n' });
    assert.equal(saved.status, 200);
    // Over it, only with the tag of the version it replaces, which a read gives too.
    const read = await request(fresh.port, { path: '/api/script?name=mine.flare', headers });
    assert.equal(read.headers.etag, saved.headers.etag);
    const over = await request(fresh.port, { method: 'POST', path: '/api/save?name=mine.flare', headers: { ...headers, 'If-Match': read.headers.etag }, body: 'size 3\n' });
    assert.equal(over.status, 200, String(over.body));
    const stale = await request(fresh.port, { method: 'POST', path: '/api/save?name=mine.flare', headers: { ...headers, 'If-Match': read.headers.etag }, body: 'size 4\n' });
    assert.equal(stale.status, 412);
    assert.deepEqual(readdirSync(cwd).sort(), ['mine.flare', 'taken.flare']);
    assert.equal(readFileSync(join(cwd, 'mine.flare'), 'utf8'), 'size 3\n');
  } finally {
    await stopStudio(fresh);
  }
});

test('opens the browser through a private file, never with the token in its arguments', async () => {
  // An opener that records what it was given, as the real one would read it.
  const bin = mkdtempSync(join(work, 'bin-'));
  const record = join(bin, 'record');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh
{ echo "$#"; echo "$1"; stat -c %a "$1" "$(dirname "$1")"; cat "$1"; } > '${record}.part'
mv '${record}.part' '${record}'
`, { mode: 0o755 });
  const opened = await startStudio([script, picture], work, { open: true, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } });
  try {
    for (let i = 0; i < 100 && !existsSync(record); ++i) await new Promise((r) => setTimeout(r, 50));
    const [count, file, fileMode, folderMode, ...page] = readFileSync(record, 'utf8').split('\n');
    assert.equal(count, '1');
    assert.ok(!file.includes(opened.token));
    assert.deepEqual([fileMode, folderMode], ['600', '700']);
    assert.ok(page.join('\n').includes(opened.url));
    await stopStudio(opened);
    assert.ok(!existsSync(file) && !existsSync(dirname(file)), 'removed when the studio stops');
  } finally {
    await stopStudio(opened);
  }
});

test('edits, drags and saves in a real browser, drawing the bytes of flare render', async () => {
  const page = await openPage(studio.url);
  assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
  await page.waitForFunction(() => document.getElementById('timing').textContent.includes('input to screen'));
  assert.match(await page.textContent('#timing'), /^\d+\.\d ms input to screen \(render \d+\.\d ms\)$/, 'the latency and the render time of the frame drawn');

  const editor = page.locator('.cm-content');
  const selectLine = async (n) => {
    await editor.click();
    await page.keyboard.press('Control+Home');
    for (let i = 1; i < n; ++i) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
  };
  const diagnostics = () => page.$$eval('#diagnostics button', (b) => b.map((x) => x.textContent));
  const lines = readFileSync(script, 'utf8').split('\n');
  const at = lines.indexOf('size 45') + 1;

  // Every control has a name for screen readers.
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, [tabindex], [contenteditable="true"]')]
    .filter((e) => !(e.getAttribute('aria-label') || e.labels?.length || e.textContent.trim() || e.getAttribute('aria-labelledby')))
    .map((e) => e.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);

  // A mistake: its diagnostic at its line, in the words of flare check.
  const mistaken = join(work, 'custom.flare');
  writeFileSync(mistaken, lines.map((l, i) => (i + 1 === at ? 'sise 45' : l)).join('\n'));
  cpSync(join(folder, 'elements'), join(work, 'elements'), { recursive: true });
  const native = spawnSync(flare, ['check', 'custom.flare'], { cwd: work, encoding: 'utf8' }).stderr.trim().split('\n');
  assert.ok(native.some((l) => l.startsWith(`custom.flare:${at}: `)));
  await selectLine(at);
  await page.keyboard.type('sise 45');
  await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#diagnostics button')]
    .map((b) => b.textContent)) === want, JSON.stringify(native), { timeout: 10000 }).catch(() => {});
  assert.deepEqual(await diagnostics(), native);
  const marked = await page.evaluate((n) => document.querySelectorAll('.cm-line')[n - 1].querySelector('.cm-lintRange-warning') !== null, at);
  assert.ok(marked, 'the line is marked in the editor');

  // Fixed, then the light typed in: the canvas holds flare render's bytes, on
  // the server's picture, alone on black, and on a picture loaded in the page.
  await selectLine(at);
  await page.keyboard.type('size 45');
  await page.waitForFunction(() => document.querySelectorAll('#diagnostics button').length === 0);
  await page.fill('#light-x', '0.31');
  await page.fill('#light-y', '0.42');
  await page.press('#light-y', 'Enter');
  const photo = join(work, 'photo.bmp');
  copyFileSync(join(root, 'examples/elements/starburst.bmp'), photo);
  const dropped = join(work, 'dropped.png');
  copyFileSync(picture, dropped);
  const light = ['--light', '0.31,0.42'];
  let drawn;
  for (const [what, act, args, name, alone] of [
    ["the server's picture", () => {}, [script, picture, ...light], 'picture.png', false],
    ['the flare alone on black', () => page.check('#flare-only'), [script, picture, '--flare-only', ...light], 'picture.png', true],
    ['a BMP loaded in the page', async () => { await page.uncheck('#flare-only'); await page.setInputFiles('#picture-file', photo); },
      [script, photo, ...light], 'photo.bmp', false],
    ['a PNG dropped on the picture', () => dropFile(page, dropped), [script, dropped, ...light], 'dropped.png', false],
    ['the server picture again', () => page.setInputFiles('#picture-file', picture), [script, picture, ...light], 'picture.png', false],
  ]) {
    await act();
    await page.waitForSelector(`#picture[data-frame="full"][data-light="0.31,0.42"][data-flare-only="${alone}"][data-picture="${name}"]`);
    drawn = await assertDrawnAsNative(page, args, what);
  }

  // A file dropped anywhere but on the picture is refused: the drop is
  // cancelled (the browser would open the file in place of the page) and
  // the editor does not take its bytes as text.
  const text = await page.locator('.cm-content').textContent();
  for (const selector of ['.cm-content', 'header']) {
    assert.ok(await dropFile(page, dropped, selector), `a drop on ${selector} is cancelled`);
  }
  assert.equal(await page.locator('.cm-content').textContent(), text, 'the editor is unchanged');

  // Dragging previews, and the release draws the full picture elsewhere: with
  // the mouse, and with a pen (through the DevTools protocol, which gives
  // pointer events of type 'pen').
  const box = await page.locator('#picture').boundingBox();
  const devtools = await page.context().newCDPSession(page);
  const pen = (type, x, y) => devtools.send('Input.dispatchMouseEvent', {
    type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, pointerType: 'pen',
  });
  const pointers = {
    mouse: {
      down: async (x, y) => { await page.mouse.move(x, y); await page.mouse.down(); },
      move: (x, y) => page.mouse.move(x, y),
      up: () => page.mouse.up(),
    },
    pen: {
      down: (x, y) => pen('mousePressed', x, y),
      move: (x, y) => pen('mouseMoved', x, y),
      up: (x, y) => pen('mouseReleased', x, y),
    },
  };
  await page.evaluate(() => {
    window.pointerTypes = [];
    document.getElementById('picture').addEventListener('pointerdown', (e) => window.pointerTypes.push(e.pointerType));
  });
  const on = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
  for (const [kind, [fx, fy], [tx, ty]] of [['mouse', [0.31, 0.42], [0.71, 0.62]], ['pen', [0.71, 0.62], [0.4, 0.3]]]) {
    const pointer = pointers[kind];
    const from = await page.getAttribute('#picture', 'data-light');
    await pointer.down(...on(fx, fy));
    for (let i = 1; i <= 10; ++i) await pointer.move(...on(fx + (tx - fx) * i / 10, fy + (ty - fy) * i / 10));
    await pointer.up(...on(tx, ty));
    await page.waitForFunction((was) => {
      const c = document.getElementById('picture');
      return c.dataset.frame === 'full' && c.dataset.light !== was;
    }, from);
    assert.equal(await page.evaluate(() => window.pointerTypes.at(-1)), kind);
    const [x, y] = (await page.getAttribute('#picture', 'data-light')).split(',').map(Number);
    assert.ok(Math.abs(x - tx) < 0.02 && Math.abs(y - ty) < 0.02, `${kind}: light at ${x},${y}`);
    assert.equal(await page.inputValue('#light-x'), String(x));
    const now = await canvasBytes(page);
    assert.ok(!now.equals(drawn), `${kind}: the picture changed`);
    drawn = now;
  }

  // A larger picture: previews at most 1280 pixels wide while the light is
  // held, the full size and flare render's bytes on release.
  const large = join(work, 'large.png');
  execFileSync(flare, ['render', '--flare-only', '--size', '2560x1440', '-o', large]);
  await page.setInputFiles('#picture-file', large);
  await page.waitForSelector('#picture[data-frame="full"][data-picture="large.png"]');
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.4);
  await page.waitForSelector('#picture[data-frame="preview"][data-size="1280x720"]');
  await page.waitForFunction(() => /preview\)$/.test(document.getElementById('timing').textContent));
  await page.mouse.up();
  await page.waitForSelector('#picture[data-frame="full"][data-size="2560x1440"]');
  await assertDrawnAsNative(page, [script, large, '--light', await page.getAttribute('#picture', 'data-light')], 'the large picture');

  // A JPEG through the picker: the canvas takes the size it is shown at, as
  // flare render reads it. The fixture (flare render --flare-only --size 96x64
  // with an Exif segment added) is stored 96x64 with an orientation of 6, so
  // upright it stands 64x96.
  const turned = join(here, 'turned.jpg');
  await page.setInputFiles('#picture-file', turned);
  await page.waitForSelector('#picture[data-frame="full"][data-picture="turned.jpg"]');
  const onTurned = join(work, 'on-turned.bmp');
  execFileSync(flare, ['render', script, turned, '-o', onTurned]);
  const { width, height } = bmpToRgba(readFileSync(onTurned));
  assert.deepEqual([width, height], [64, 96]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('picture').width, document.getElementById('picture').height]), [width, height]);
  assert.equal(await page.getAttribute('#picture', 'data-size'), `${width}x${height}`);
  await page.setInputFiles('#picture-file', picture);
  await page.waitForSelector('#picture[data-frame="full"][data-picture="picture.png"]');

  // The arrow keys move it too, by a hundredth (a tenth with Shift).
  const [kx, ky] = (await page.getAttribute('#picture', 'data-light')).split(',').map(Number);
  await page.focus('#picture');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Shift+ArrowDown');
  const moved = `${Math.round((kx - 0.01) * 1e4) / 1e4},${Math.round((ky + 0.1) * 1e4) / 1e4}`;
  await page.waitForSelector(`#picture[data-frame="full"][data-light="${moved}"]`);

  // Held down, a key moves the light many times while one frame is drawn:
  // the renders asked for meanwhile are dropped, not drawn late, and the full
  // render of the last light is what stays on the canvas.
  const moves = 40;
  const burst = await page.evaluate((count) => {
    const c = document.getElementById('picture');
    const renders = Number(c.dataset.renders);
    const key = (type, name) => c.dispatchEvent(new KeyboardEvent(type, { key: name, bubbles: true, cancelable: true }));
    for (let i = 0; i < count; ++i) key('keydown', i % 2 ? 'ArrowUp' : 'ArrowLeft');
    key('keyup', 'ArrowUp');
    return { renders, last: `${document.getElementById('light-x').value},${document.getElementById('light-y').value}` };
  }, moves);
  await page.waitForSelector(`#picture[data-frame="full"][data-light="${burst.last}"]`);
  const drawnFrames = Number(await page.getAttribute('#picture', 'data-renders')) - burst.renders;
  assert.ok(drawnFrames < moves, `${drawnFrames} frames drawn for ${moves + 1} asked for`);
  await assertDrawnAsNative(page, [script, picture, '--light', burst.last], 'the last of many quick moves');

  // Ctrl+S saves the script, keeping its mode, and writes nothing else.
  const filesBefore = listing(folder);
  await selectLine(at);
  await page.keyboard.type('size 46');
  await page.keyboard.press('Control+S');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'saved custom.flare');
  const saved = lines.map((l, i) => (i + 1 === at ? 'size 46' : l)).join('\n');
  assert.equal(readFileSync(script, 'utf8'), saved);
  assert.equal(statSync(script).mode & 0o777, 0o640);
  assert.equal(listing(folder), filesBefore);

  // Downloads: the script as text, the picture as PNG.
  await assertDownloads(page, [
    ['#download-script', 'custom.flare', (bytes) => assert.equal(String(bytes), saved)],
    ['#download-png', 'custom-on-picture.png', await pngOfCanvas(page)],
  ]);

  // The palette inserts a drawflare line after the cursor's line.
  await selectLine(at);
  await page.click('#palette button[aria-label="Insert drawflare iris"]');
  assert.equal(await page.locator('.cm-line').nth(at).textContent(), 'drawflare iris');

  // A bitmap outside the script's folder: refused, and the page says so.
  await page.keyboard.press('Enter');
  await page.keyboard.type('registerflare away\n../secret.bmp');
  await page.waitForFunction(() => document.getElementById('problems').textContent.includes("../secret.bmp: outside the script's folder"));

  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: join(artefacts, 'studio.png') });
  assert.deepEqual(page.errors, []);
});

test('a script that is not UTF-8 keeps its bytes, and a character with no byte there is not saved', async () => {
  const latin = join(folder, 'latin.flare');
  const original = Buffer.from('; caf\xe9 au lait\nsize 20\ndrawflare simplespot', 'latin1');
  writeFileSync(latin, original);
  const own = await startStudio([latin, picture], work);
  try {
    const page = await openPage(own.url);
    await page.locator('.cm-content').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\n; 5 \u20ac');
    await page.keyboard.press('Control+S');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('line 4:'));
    assert.match(await page.textContent('#status'), /'\u20ac' has no byte in this script, which is not UTF-8/);
    assert.deepEqual(readFileSync(latin), original, 'nothing was saved');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Control+S');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'saved latin.flare');
    assert.deepEqual(readFileSync(latin), Buffer.concat([original, Buffer.from('\n; 5 ', 'latin1')]));
    assert.deepEqual(page.errors, []);
  } finally {
    await stopStudio(own);
  }
});

test('served by a plain static server, the page draws the bundled example, follows a touch, inserts from the palette, shows the flare alone and downloads, but cannot save', async () => {
  const page_ = join(root, 'build/studio');
  const types = { html: 'text/html', js: 'text/javascript', mjs: 'text/javascript', css: 'text/css', wasm: 'application/wasm', png: 'image/png' };
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1) || 'index.html';
    try {
      if (name.split('/').some((part) => part === '..' || part === '')) throw new Error('no');
      const body = readFileSync(join(page_, decodeURIComponent(name)));
      res.writeHead(200, { 'Content-Type': types[name.split('.').pop()] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  try {
    const page = await openPage(`http://127.0.0.1:${server.address().port}/`, { hasTouch: true });
    assert.ok(await page.isDisabled('#save'));
    await page.waitForSelector('#picture[data-frame="full"][data-light="0.3,0.3"][data-picture="background.png"]');
    await assertDrawnAsNative(page, [], 'the classic example on the bundled background');
    // A touch places the light too.
    const box = await page.locator('#picture').boundingBox();
    await page.touchscreen.tap(box.x + box.width * 0.25, box.y + box.height * 0.75);
    await page.waitForFunction(() => {
      const c = document.getElementById('picture');
      const [x, y] = c.dataset.light.split(',').map(Number);
      return c.dataset.frame === 'full' && Math.abs(x - 0.25) < 0.01 && Math.abs(y - 0.75) < 0.01;
    });

    // The flare alone, and an element from the palette after the last line:
    // the download holds the line, and the canvas is flare render's drawing
    // of the downloaded script.
    await page.check('#flare-only');
    await page.waitForSelector('#picture[data-frame="full"][data-flare-only="true"]');
    const renders = Number(await page.getAttribute('#picture', 'data-renders'));
    await page.locator('.cm-content').click();
    await page.keyboard.press('Control+End');
    await page.click('#palette button[aria-label="Insert drawflare simplespot"]');
    await page.waitForFunction((n) => {
      const c = document.getElementById('picture');
      return Number(c.dataset.renders) > n && c.dataset.frame === 'full';
    }, renders);
    const classic = readFileSync(join(root, 'examples/classic.flare'), 'utf8');
    const downloaded = join(work, 'downloaded.flare');
    await assertDownloads(page, [
      ['#download-script', 'classic.flare', (bytes) => {
        assert.deepEqual(String(bytes).split('\n'), [...classic.trimEnd().split('\n'), 'drawflare simplespot']);
        writeFileSync(downloaded, bytes);
      }],
      ['#download-png', 'classic-on-background.png', await pngOfCanvas(page)],
    ]);
    await assertDrawnAsNative(page, [downloaded, join(root, 'examples/background.png'), '--flare-only',
      '--light', await page.getAttribute('#picture', 'data-light')], 'the flare alone with the inserted element');

    // The bundled examples ship with the page, bitmaps and all.
    page.once('dialog', (dialog) => dialog.accept());
    await page.selectOption('#presets', 'static:custom.flare');
    await page.waitForFunction(() => document.querySelector('#palette button[aria-label="Insert drawflare hexghost"]'));
    assert.equal(await page.textContent('#problems'), '');
    assert.equal(await page.textContent('#script-name'), 'custom.flare');
    assert.deepEqual(page.errors, []);
  } finally {
    server.close();
  }
});
