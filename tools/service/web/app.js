// The capture service's own page: the readers, the live preview with its
// quality and what to do, a capture now or at a chosen quality, and the
// captured image and record to download. It talks only to the service that
// served it, through the JSON interface under /api/.
'use strict';

const BOUNDARY = '--livescanframe';
const WORDS = {
  no_finger: 'Place a finger on the sensor',
  off_centre: 'Place the finger flat in the middle of the sensor',
  too_light: 'Press a little harder',
  too_dry: 'The finger is dry: moisten it a little',
  too_wet: 'The finger is wet: dry it',
  moved: 'Hold the finger still',
  good: 'Good – hold still',
  settling: 'Keep the finger on the sensor',
  unjudged: 'The quality was not measured',
};
const EXTENSIONS = { png: 'png', wsq: 'wsq', jp2: 'jp2', iso: 'iso' };
const FORM_NAMES = { png: 'PNG image', wsq: 'WSQ image', jp2: 'JPEG 2000 image', iso: 'ISO/IEC 19794-4 record' };

const $ = (id) => document.getElementById(id);
const state = {
  token: sessionStorage.getItem('livescan-token') || '',
  readers: new Map(),
  selected: null,
  preview: null,
  events: null,
  capturing: false,
  urls: [],
};
// What the page has shown, for whoever watches it (the browser test).
const stats = (window.livescanStats = {
  framesShown: 0,
  framesWithQuality: 0,
  fps: 0,
  lastQuality: -1,
  lastFeedback: '',
  frameTimes: [],
  captures: 0,
  lastCapture: null,
  removed: [],
  arrived: [],
  errors: [],
});

function authHeaders(extra) {
  const headers = Object.assign({}, extra || {});
  if (state.token) headers['X-Livescan-Token'] = state.token;
  return headers;
}

async function api(path, body) {
  const response = await fetch(path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: authHeaders(body === undefined ? {} : { 'Content-Type': 'application/json' }),
    body: body === undefined ? undefined : JSON.stringify(body),
    cache: 'no-store',
  });
  let json = null;
  try {
    json = await response.json();
  } catch (e) {
    json = { error: 'bad_answer', message: 'the service sent no JSON' };
  }
  return { status: response.status, json };
}

function say(text) {
  $('status').textContent = text;
}

function notice(text) {
  const box = $('notice');
  box.textContent = text;
  box.hidden = !text;
}

// ---- readers -------------------------------------------------------------

function stateClass(reader) {
  return reader.gone ? 'gone' : reader.state.replace(' ', '-');
}

function renderReaders() {
  const list = $('readers');
  list.textContent = '';
  let present = 0;
  for (const reader of state.readers.values()) {
    const item = document.createElement('li');
    item.dataset.id = reader.id;
    item.className = (reader.id === state.selected ? 'selected ' : '') + (reader.gone ? 'gone' : '');
    const id = document.createElement('div');
    id.className = 'id';
    id.textContent = reader.id;
    const model = document.createElement('div');
    model.className = 'model';
    model.textContent = reader.model + ' · ' + (reader.form === 'hid' ? 'HID' : 'USB storage') + ' · ' +
      reader.width + ' × ' + reader.height;
    const badge = document.createElement('span');
    badge.className = 'state ' + stateClass(reader);
    badge.textContent = reader.gone ? 'unplugged' : reader.state;
    item.append(id, model, badge);
    if (!reader.gone) {
      present++;
      item.addEventListener('click', () => select(reader.id));
    }
    list.append(item);
  }
  $('no-readers').hidden = present > 0;
  const usable = state.selected && state.readers.has(state.selected) && !state.readers.get(state.selected).gone;
  $('capture').disabled = !usable || state.capturing;
  $('auto').disabled = !usable || state.capturing;
  $('cancel').disabled = !state.capturing;
}

function setReaders(list) {
  const previous = state.readers;
  state.readers = new Map();
  for (const reader of list) state.readers.set(reader.id, reader);
  // A reader that left stays listed, struck out, until the page reloads.
  for (const [id, reader] of previous) {
    if (reader.gone && !state.readers.has(id)) state.readers.set(id, reader);
  }
  if (!state.selected || !state.readers.has(state.selected) || state.readers.get(state.selected).gone) {
    const first = list.find((r) => r.state === 'ready') || list[0];
    if (first) select(first.id);
  }
  renderReaders();
}

function onArrived(reader) {
  stats.arrived.push(reader.id);
  state.readers.set(reader.id, reader);
  notice('');
  if (!state.selected || state.readers.get(state.selected)?.gone) select(reader.id);
  renderReaders();
}

function onRemoved(id) {
  stats.removed.push(id);
  const reader = state.readers.get(id);
  if (reader) reader.gone = true;
  notice('Reader ' + id + ' was unplugged.');
  if (state.selected === id) {
    stopPreview();
    $('feedback').textContent = 'The reader was unplugged.';
    $('quality').textContent = '–';
  }
  renderReaders();
}

function connectEvents() {
  if (state.events) state.events.close();
  const query = state.token ? '?token=' + encodeURIComponent(state.token) : '';
  const events = new EventSource('/api/events' + query);
  state.events = events;
  events.addEventListener('readers', (e) => setReaders(JSON.parse(e.data)));
  events.addEventListener('arrived', (e) => onArrived(JSON.parse(e.data)));
  events.addEventListener('removed', (e) => onRemoved(JSON.parse(e.data).id));
  events.addEventListener('state', (e) => {
    const reader = JSON.parse(e.data);
    if (state.readers.has(reader.id)) {
      state.readers.set(reader.id, reader);
      renderReaders();
    }
  });
  events.addEventListener('resync', async () => {
    const { status, json } = await api('/api/readers');
    if (status === 200) setReaders(json.readers);
  });
}

function select(id) {
  if (state.selected === id && state.preview) return;
  state.selected = id;
  renderReaders();
  startPreview(id);
}

// ---- preview -------------------------------------------------------------

function indexOf(bytes, pattern, from) {
  outer: for (let i = from; i <= bytes.length - pattern.length; i++) {
    for (let j = 0; j < pattern.length; j++) if (bytes[i + j] !== pattern[j]) continue outer;
    return i;
  }
  return -1;
}

const encoder = new TextEncoder();
const BOUNDARY_BYTES = encoder.encode(BOUNDARY);
const HEAD_END = encoder.encode('\r\n\r\n');

function showFrame(jpeg, headers) {
  const url = URL.createObjectURL(new Blob([jpeg], { type: 'image/jpeg' }));
  const img = $('preview');
  const old = img.dataset.url;
  img.onload = () => {
    if (old) URL.revokeObjectURL(old);
  };
  img.dataset.url = url;
  img.src = url;
  const quality = parseInt(headers['x-quality'] || '-1', 10);
  const feedback = (headers['x-feedback'] || '').split(',').filter(Boolean);
  const now = performance.now();
  stats.framesShown++;
  if (quality >= 0) stats.framesWithQuality++;
  stats.lastQuality = quality;
  stats.lastFeedback = feedback.join(',');
  stats.frameTimes.push(now);
  while (stats.frameTimes.length && stats.frameTimes[0] < now - 1000) stats.frameTimes.shift();
  stats.fps = stats.frameTimes.length;
  $('fps').textContent = String(stats.fps);
  $('quality').textContent = quality >= 0 ? String(quality) : '–';
  const bar = $('quality-bar');
  bar.style.width = Math.max(0, Math.min(100, quality)) + '%';
  bar.style.background = quality >= 60 ? 'var(--good)' : quality >= 40 ? 'var(--fair)' : 'var(--poor)';
  $('feedback').textContent = feedback.map((code) => WORDS[code] || code).join('. ');
}

function stopPreview() {
  if (state.preview) state.preview.abort();
  state.preview = null;
}

async function startPreview(id) {
  stopPreview();
  const controller = new AbortController();
  state.preview = controller;
  let response;
  try {
    response = await fetch('/api/preview?reader=' + encodeURIComponent(id), {
      headers: authHeaders(),
      signal: controller.signal,
      cache: 'no-store',
    });
  } catch (e) {
    if (!controller.signal.aborted) retryPreview(id, controller);
    return;
  }
  if (response.status !== 200) {
    const json = await response.json().catch(() => ({}));
    $('feedback').textContent = json.message || 'The preview did not start.';
    retryPreview(id, controller);
    return;
  }
  const reader = response.body.getReader();
  let buffer = new Uint8Array(0);
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      const joined = new Uint8Array(buffer.length + value.length);
      joined.set(buffer);
      joined.set(value, buffer.length);
      buffer = joined;
      // Every whole part in the buffer: boundary, headers, Content-Length bytes.
      for (;;) {
        const start = indexOf(buffer, BOUNDARY_BYTES, 0);
        if (start < 0) break;
        const headEnd = indexOf(buffer, HEAD_END, start);
        if (headEnd < 0) break;
        const lines = new TextDecoder().decode(buffer.subarray(start, headEnd)).split('\r\n').slice(1);
        const headers = {};
        for (const line of lines) {
          const colon = line.indexOf(':');
          if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        const length = parseInt(headers['content-length'] || '-1', 10);
        if (length < 0) {
          buffer = buffer.subarray(headEnd + 4);
          continue;
        }
        const bodyStart = headEnd + 4;
        if (buffer.length < bodyStart + length) break;
        showFrame(buffer.slice(bodyStart, bodyStart + length), headers);
        buffer = buffer.subarray(bodyStart + length);
      }
    }
  } catch (e) {
    if (controller.signal.aborted) return;
  }
  retryPreview(id, controller);
}

function retryPreview(id, controller) {
  // The stream ended (its time limit, the reader left): start it again
  // while the reader is still there and still chosen.
  setTimeout(() => {
    const reader = state.readers.get(id);
    if (state.preview === controller && state.selected === id && reader && !reader.gone) startPreview(id);
  }, 1000);
}

// ---- capture -------------------------------------------------------------

function base64Bytes(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

function showResult(answer, requestMs) {
  for (const url of state.urls) URL.revokeObjectURL(url);
  state.urls = [];
  $('result').hidden = false;
  $('result-reader').textContent = answer.reader;
  $('result-time').textContent = answer.captureMs + ' ms at the reader, ' + Math.round(requestMs) + ' ms in all';
  $('result-quality').textContent = (answer.quality >= 0 ? String(answer.quality) : 'not measured') +
    (answer.result === 'deadline' ? ' (the best before the deadline)' : '');
  $('result-feedback').textContent = (answer.feedback || []).map((f) => WORDS[f.code] || f.text).join('. ');
  const images = answer.images || {};
  $('captured').src = images.png ? 'data:image/png;base64,' + images.png : '';
  const list = $('downloads');
  list.textContent = '';
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  for (const [form, data] of Object.entries(images)) {
    const url = URL.createObjectURL(new Blob([base64Bytes(data)], { type: 'application/octet-stream' }));
    state.urls.push(url);
    const link = document.createElement('a');
    link.href = url;
    link.download = 'fingerprint-' + stamp + '.' + EXTENSIONS[form];
    link.dataset.form = form;
    link.textContent = 'Download the ' + FORM_NAMES[form];
    const item = document.createElement('li');
    item.append(link);
    list.append(item);
  }
  for (const [form, why] of Object.entries(answer.formatErrors || {})) {
    const item = document.createElement('li');
    item.textContent = FORM_NAMES[form] + ': ' + why;
    list.append(item);
  }
}

async function capture(score) {
  const id = state.selected;
  if (!id || state.capturing) return;
  state.capturing = true;
  renderReaders();
  const formats = [...document.querySelectorAll('input[name=format]:checked')].map((box) => box.value);
  const deadline = Math.max(1, Math.min(120, parseInt($('deadline').value, 10) || 20)) * 1000;
  say(score > 0 ? 'Waiting for an image of quality ' + score + ' or better…' : 'Capturing…');
  const started = performance.now();
  try {
    const { status, json } = await api('/api/capture', {
      reader: id,
      deadlineMs: deadline,
      quality: score,
      formats,
      record: { edition: 2011, compression: $('compression').value },
    });
    const requestMs = performance.now() - started;
    stats.captures++;
    stats.lastCapture = { status, result: json.result, quality: json.quality, captureMs: json.captureMs, requestMs };
    if (status === 200 && (json.result === 'captured' || json.result === 'deadline')) {
      showResult(json, requestMs);
      say(json.result === 'captured' ? 'Captured.' : 'The deadline came first: this is the best image seen.');
    } else {
      say(json.message || json.reason || 'No image: ' + json.result + '.');
    }
  } catch (e) {
    stats.errors.push(String(e));
    say('The service did not answer.');
  } finally {
    state.capturing = false;
    $('auto').checked = false;
    renderReaders();
  }
}

async function cancel() {
  if (!state.selected) return;
  await api('/api/cancel', { reader: state.selected });
}

// ---- start ---------------------------------------------------------------

function init() {
  $('capture').addEventListener('click', () => capture(0));
  $('cancel').addEventListener('click', cancel);
  $('auto').addEventListener('change', () => {
    if ($('auto').checked) capture(Math.max(1, Math.min(100, parseInt($('score').value, 10) || 60)));
  });
  $('token-save').addEventListener('click', () => {
    state.token = $('token').value.trim();
    sessionStorage.setItem('livescan-token', state.token);
    start();
  });
  start();
}

async function start() {
  let info;
  try {
    info = await api('/api/info');
  } catch (e) {
    $('service').textContent = 'The capture service does not answer.';
    return;
  }
  if (info.status === 403) {
    $('token-box').hidden = false;
    $('service').textContent = 'The capture service asks for its token.';
    return;
  }
  $('token-box').hidden = true;
  $('service').textContent = 'livescan-service ' + info.json.version + ' on 127.0.0.1:' + info.json.port;
  connectEvents();
}

init();
