// The capture service's page in a real browser: Debian's Chromium, headless,
// driven by playwright-core against the service started here.
//
//   LIVESCAN_SERVICE_COMMAND  JSON list: the service program and its options
//                             (the test adds --port 0, its own token and port file)
//   LIVESCAN_SERVICE_ENV      JSON object: variables for it (LIVESCAN_SIM ...)
//   LIVESCAN_READ_RECORD      a program that prints a record's contents as JSON
//   LIVESCAN_UNPLUGGED        the reader the service's timetable unplugs
//   LIVESCAN_SCREENSHOTS      a folder for the page's screenshots (optional)
//   LIVESCAN_MIN_FPS          the slowest preview the test accepts (default 1)
//   CHROMIUM                  the browser (default: chromium on PATH)
//
// It checks that the page lists the readers, shows preview frames with a
// quality on each, auto-captures at a score, offers a record to download
// that the image library reads back, shows an unplug, and that a page of
// another origin is refused; and prints the figures it measured.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const command = JSON.parse(process.env.LIVESCAN_SERVICE_COMMAND || '[]');
const serviceEnv = JSON.parse(process.env.LIVESCAN_SERVICE_ENV || '{}');
const readRecord = process.env.LIVESCAN_READ_RECORD;
const unplugged = process.env.LIVESCAN_UNPLUGGED || '';
const screenshots = process.env.LIVESCAN_SCREENSHOTS || '';
const minFps = Number(process.env.LIVESCAN_MIN_FPS || '1');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'livescan-browser-'));

let service = null;
let serviceLog = '';
let base = '';
let browser = null;
let page = null;
const figures = {};

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (Debian package chromium), or set CHROMIUM');
}

function startService() {
  return new Promise((resolve, reject) => {
    assert.ok(command.length > 0, 'LIVESCAN_SERVICE_COMMAND names no program');
    const args = command.slice(1).concat(['--port', '0', '--port-file', path.join(work, 'service.json'),
      '--token-file', path.join(work, 'service-token')]);
    service = spawn(command[0], args, {
      env: Object.assign({}, process.env, serviceEnv),
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('the service said nothing in 20 s: ' + serviceLog)), 20000);
    service.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    service.stderr.on('data', (chunk) => { serviceLog += chunk; });
    service.on('exit', (code) => reject(new Error('the service ended (' + code + '): ' + serviceLog)));
  });
}

// A page of another origin that tries the service the ways a hostile page could.
function startForeignPage(port) {
  const html = `<!doctype html><title>elsewhere</title><script>
    window.results = {};
    fetch('http://127.0.0.1:${port}/api/readers').then(
      (r) => { window.results.fetch = 'answered ' + r.status; },
      (e) => { window.results.fetch = 'refused'; });
    fetch('http://127.0.0.1:${port}/api/capture', { method: 'POST', mode: 'no-cors', body: '{}' }).then(
      () => { window.results.blind = 'sent'; }, () => { window.results.blind = 'refused'; });
    const img = new Image();
    img.onload = () => { window.results.img = 'loaded'; };
    img.onerror = () => { window.results.img = 'refused'; };
    img.src = 'http://127.0.0.1:${port}/api/preview';
  </script>`;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(html);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  const port = await startService();
  base = 'http://127.0.0.1:' + port;
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1240, height: 820 } });
  page = await context.newPage();
  page.on('pageerror', (error) => { figures.pageErrors = (figures.pageErrors || []).concat(String(error)); });
});

after(async () => {
  if (browser) await browser.close();
  if (service && service.exitCode === null) {
    service.removeAllListeners('exit');
    service.stdin.end();
    service.kill('SIGTERM');
    await new Promise((resolve) => service.once('exit', resolve));
  }
  console.log('figures ' + JSON.stringify(figures));
  fs.rmSync(work, { recursive: true, force: true });
});

test('the page lists the readers', async () => {
  await page.goto(base + '/');
  await page.waitForSelector('#readers li', { timeout: 15000 });
  const listed = await page.$$eval('#readers li', (items) => items.map((item) => item.dataset.id));
  const answer = await (await fetch(base + '/api/readers', { headers: { 'X-Livescan-Token': token() } })).json();
  assert.deepEqual(listed.sort(), answer.readers.map((r) => r.id).sort());
  assert.ok(listed.length >= 1);
  figures.readers = listed;
});

function token() {
  return fs.readFileSync(path.join(work, 'service-token'), 'utf8').trim();
}

test('the preview shows frames with their quality', async () => {
  await page.waitForFunction(() => window.livescanStats.framesShown >= 3, null, { timeout: 20000 });
  const start = await page.evaluate(() => ({ frames: window.livescanStats.framesShown, t: performance.now() }));
  await page.waitForTimeout(3000);
  const end = await page.evaluate(() => ({
    frames: window.livescanStats.framesShown, t: performance.now(),
    withQuality: window.livescanStats.framesWithQuality, shown: window.livescanStats.framesShown,
  }));
  const fps = (end.frames - start.frames) / ((end.t - start.t) / 1000);
  figures.previewFps = Math.round(fps * 10) / 10;
  figures.framesWithQuality = end.withQuality + ' of ' + end.shown;
  assert.equal(end.withQuality, end.shown, 'a frame came without its quality');
  assert.ok(fps >= minFps, 'the preview ran at ' + fps.toFixed(1) + ' frames a second');
  const text = await page.textContent('#quality');
  assert.match(text, /^\d+$/);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, 'service-preview.png'), fullPage: true });
});

test('auto-capture at a score gives an image and a record the image library reads back', async () => {
  await page.fill('#score', '50');
  await page.check('input[name=format][value=iso]');
  await page.check('input[name=format][value=png]');
  await page.selectOption('#compression', 'wsq');
  // A click, not check(): the page clears the box when its capture ends, which
  // on a fast reader comes before check() could look at it again.
  await page.click('#auto');
  await page.waitForFunction(() => window.livescanStats.lastCapture !== null, null, { timeout: 30000 });
  const capture = await page.evaluate(() => window.livescanStats.lastCapture);
  figures.capture = capture;
  assert.equal(capture.status, 200);
  assert.equal(capture.result, 'captured');
  assert.ok(capture.quality >= 50, 'captured at ' + capture.quality);
  await page.waitForSelector('#downloads a[data-form=iso]');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloads a[data-form=iso]')]);
  const saved = path.join(work, 'record.iso');
  await download.saveAs(saved);
  if (readRecord) {
    const record = JSON.parse(execFileSync(readRecord, [saved], { encoding: 'utf8' }));
    figures.record = record;
    assert.equal(record.edition, 2011);
    assert.equal(record.views.length, 1);
    assert.equal(record.views[0].quality, capture.quality);
    assert.ok(record.views[0].width > 0 && record.views[0].ppi === 500);
  }
  if (screenshots) await page.screenshot({ path: path.join(screenshots, 'service-capture.png'), fullPage: true });
});

test('an unplugged reader is shown as gone', { skip: !unplugged }, async () => {
  await page.waitForFunction((id) => window.livescanStats.removed.includes(id), unplugged, { timeout: 30000 });
  const notice = await page.textContent('#notice');
  assert.match(notice, /unplugged/);
  const gone = await page.$eval(`#readers li[data-id="${unplugged}"]`, (item) => item.className);
  assert.match(gone, /gone/);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, 'service-unplugged.png'), fullPage: true });
});

test('a page of another origin is refused', async () => {
  const foreign = await startForeignPage(Number(base.split(':').pop()));
  const origin = 'http://127.0.0.1:' + foreign.address().port;
  const other = await browser.newPage();
  await other.goto(origin + '/');
  await other.waitForFunction(() => window.results.fetch && window.results.img && window.results.blind, null,
    { timeout: 15000 });
  const results = await other.evaluate(() => window.results);
  await other.close();
  foreign.close();
  figures.foreign = results;
  assert.equal(results.fetch, 'refused');
  assert.equal(results.img, 'refused');
  assert.match(serviceLog, new RegExp('refused: GET /api/readers: origin ' + origin.replace(/\./g, '\\.') +
    ' is not allowed'));
  assert.match(serviceLog, /refused: POST \/api\/capture: origin/);
  assert.match(serviceLog, /refused: GET \/api\/preview: a request without Origin from (same-site|cross-site)/);
});
