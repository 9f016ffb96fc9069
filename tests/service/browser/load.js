// A load on the capture service, with the page open in Chromium beside it:
// POLLERS clients polling the reader list every POLL_MS, STREAMS clients
// holding the preview stream and CAPTURERS clients asking for captures one
// after another (a second capture on a reader is answered "busy", which is
// counted apart and is no failure), for SECONDS. It reports every failed
// request, the requests' latencies, each stream's frame rate, the page's frame
// rate, and the service's memory (resident set, from /proc) over the run; it
// exits 1 when a request failed,
// a stream stopped, the page's rate fell below MIN_FPS or the memory grew
// by more than MAX_GROWTH_KB after the first tenth of the run.
//
//   node load.js   (the LIVESCAN_SERVICE_* variables as for service_page.test.js)
//   SECONDS=60 POLLERS=100 STREAMS=20 CAPTURERS=0 POLL_MS=100 MIN_FPS=1 MAX_GROWTH_KB=8192
//   CAPTURE_BODY='{"deadlineMs":5000,"quality":50}'
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const seconds = Number(process.env.SECONDS || 60);
const pollers = Number(process.env.POLLERS || 100);
const streams = Number(process.env.STREAMS || 20);
const capturers = Number(process.env.CAPTURERS || 0);
const captureBody = process.env.CAPTURE_BODY || '{"deadlineMs":5000,"quality":50}';
const pollMs = Number(process.env.POLL_MS || 100);
const minFps = Number(process.env.MIN_FPS || 1);
const maxGrowthKb = Number(process.env.MAX_GROWTH_KB || 8192);
const command = JSON.parse(process.env.LIVESCAN_SERVICE_COMMAND || '[]');
const serviceEnv = JSON.parse(process.env.LIVESCAN_SERVICE_ENV || '{}');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'livescan-load-'));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no chromium on PATH');
}

function startService() {
  return new Promise((resolve, reject) => {
    const child = spawn(command[0], command.slice(1).concat(['--port', '0', '--port-file', '-', '--token-file',
      path.join(work, 'token')]), { env: Object.assign({}, process.env, serviceEnv), stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let log = '';
    child.stderr.on('data', (chunk) => { log += chunk; });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (found) resolve({ child, port: Number(found[1]), log: () => log });
    });
    child.on('exit', (code) => reject(new Error('the service ended (' + code + '): ' + log)));
  });
}

function rssKb(pid) {
  const status = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

async function main() {
  const { child, port, log } = await startService();
  const origin = 'http://127.0.0.1:' + port;
  const agent = new http.Agent({ keepAlive: true, maxSockets: pollers + 4 });
  const counts = { requests: 0, failed: 0, failures: {}, captured: 0, busy: 0 };
  const latencies = { readers: [], capture: [] };
  let running = true;

  function send(pathName, body) {
    return new Promise((resolve) => {
      const begun = process.hrtime.bigint();
      const headers = { Origin: origin };
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const request = http.request({ host: '127.0.0.1', port, path: pathName, agent, headers,
        method: body === undefined ? 'GET' : 'POST' }, (response) => {
        let text = '';
        response.on('data', (chunk) => { text += chunk; });
        response.on('end', () => resolve({ status: response.statusCode, body: text,
          ms: Number(process.hrtime.bigint() - begun) / 1e6 }));
      });
      request.on('error', (error) => resolve({ status: 0, body: String(error.code || error), ms: 0 }));
      request.end(body);
    });
  }
  const get = (pathName) => send(pathName);

  function fail(answer) {
    counts.failed++;
    const key = answer.status + ' ' + answer.body.slice(0, 60);
    counts.failures[key] = (counts.failures[key] || 0) + 1;
  }

  async function poller() {
    while (running) {
      const answer = await get('/api/readers');
      counts.requests++;
      latencies.readers.push(answer.ms);
      if (answer.status !== 200 || !answer.body.includes('"readers"')) fail(answer);
      await new Promise((r) => setTimeout(r, pollMs));
    }
  }

  async function capturer() {
    while (running) {
      const answer = await send('/api/capture', captureBody);
      counts.requests++;
      if (answer.status === 200 && answer.body.includes('"captured"')) {
        counts.captured++;
        latencies.capture.push(answer.ms);
      } else if (answer.status === 409) {
        counts.busy++;
        await new Promise((r) => setTimeout(r, 20));
      } else {
        fail(answer);
      }
    }
  }

  function stream(index) {
    const state = { frames: 0, ended: false, error: '' };
    const request = http.request({ host: '127.0.0.1', port, path: '/api/preview', headers: { Origin: origin } },
      (response) => {
        if (response.statusCode !== 200) state.error = 'status ' + response.statusCode;
        let tail = '';
        response.on('data', (chunk) => {
          // Count the parts' heads; a head may straddle two chunks.
          const text = tail + chunk.toString('latin1');
          const matches = text.match(/Content-Type: image\/jpeg/g);
          state.frames += matches ? matches.length : 0;
          tail = text.slice(-40).replace(/[\s\S]*Content-Type: image\/jpeg/, '');
        });
        response.on('end', () => { state.ended = true; });
      });
    request.on('error', (error) => { if (running) state.error = String(error.code || error); });
    request.end();
    state.request = request;
    state.index = index;
    return state;
  }

  const browser = await chromium.launch({ executablePath: findChromium(), headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'] });
  const page = await browser.newPage();
  await page.goto(origin + '/');
  await page.waitForFunction(() => window.livescanStats.framesShown >= 3, null, { timeout: 20000 });

  const memory = [];
  const started = Date.now();
  const workers = [];
  for (let i = 0; i < pollers; i++) workers.push(poller());
  for (let i = 0; i < capturers; i++) workers.push(capturer());
  const held = [];
  for (let i = 0; i < streams; i++) held.push(stream(i));
  const pageFps = [];
  const sampler = setInterval(async () => {
    memory.push({ t: Math.round((Date.now() - started) / 1000), kb: rssKb(child.pid) });
    pageFps.push(await page.evaluate(() => window.livescanStats.fps).catch(() => -1));
  }, 2000);
  const pageStart = await page.evaluate(() => window.livescanStats.framesShown);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const pageEnd = await page.evaluate(() => window.livescanStats.framesShown);
  running = false;
  clearInterval(sampler);
  await Promise.all(workers);
  const elapsed = (Date.now() - started) / 1000;
  for (const s of held) s.request.destroy();
  await browser.close();
  child.stdin.end();
  child.kill('SIGTERM');

  const streamFps = held.map((s) => Math.round((s.frames / elapsed) * 10) / 10);
  const stopped = held.filter((s) => s.ended || s.error);
  const settled = memory.filter((m) => m.t >= seconds / 10);
  const growth = settled.length > 1 ? settled[settled.length - 1].kb - settled[0].kb : 0;
  const spread = (list) => {
    const sorted = list.slice().sort((a, b) => a - b);
    const at = (q) => (sorted.length ? Math.round(sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] * 10) / 10 : 0);
    return { count: sorted.length, p50: at(0.5), p99: at(0.99), max: at(1) };
  };
  const result = {
    seconds: Math.round(elapsed),
    pollers, streams, capturers, pollMs,
    requests: counts.requests,
    requestsPerSecond: Math.round(counts.requests / elapsed),
    failed: counts.failed,
    failures: counts.failures,
    readersMs: spread(latencies.readers),
    captured: counts.captured,
    busy: counts.busy,
    captureMs: spread(latencies.capture),
    streamFps: { min: Math.min(...streamFps), max: Math.max(...streamFps) },
    streamsStopped: stopped.map((s) => s.index + ': ' + (s.error || 'ended')),
    pageFps: Math.round(((pageEnd - pageStart) / elapsed) * 10) / 10,
    pageFpsSamples: pageFps,
    rssKb: { first: memory.length ? memory[0].kb : 0, settled: settled.length ? settled[0].kb : 0,
      last: memory.length ? memory[memory.length - 1].kb : 0, growthAfterWarmUp: growth },
    rssKbSamples: memory.map((m) => m.kb),
    refusals: (log().match(/refused/g) || []).length,
  };
  console.log(JSON.stringify(result, null, 2));
  fs.rmSync(work, { recursive: true, force: true });
  const ok = result.failed === 0 && stopped.length === 0 && result.pageFps >= minFps && growth <= maxGrowthKb;
  process.exit(ok ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
