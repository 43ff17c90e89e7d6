// The boards' page: every board with its picture, its state and the next
// change; a text box with a live preview, and a button to write it. It asks
// the service's API alone, with the token typed once and kept for this tab
// (sessionStorage). Every text from the service or the user goes into the
// page as text (textContent), never as markup. The pictures are the
// service's GIFs, decoded here and played on a canvas, so that the page
// needs nothing beyond its own origin.
'use strict';

const tokenKey = 'tablo-token';
const refreshMs = 5000;   // how often the boards' state is asked again
const previewMs = 300;    // the pause in typing after which the preview is asked

// ---- The API ----------------------------------------------------------------

class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function token() {
  return sessionStorage.getItem(tokenKey) || '';
}

// What a failed answer says: its JSON's reason (with the line and column of
// a text in error), else its text, else its status.
async function reasonOf(res) {
  let body = '';
  try {
    body = await res.text();
  } catch (e) {
    body = '';
  }
  let words = '';
  try {
    const j = JSON.parse(body);
    if (j && typeof j === 'object') {
      words = [j.error, j.message, j.reason, j.words].find((w) => typeof w === 'string' && w) || '';
      if (typeof j.line === 'number' && !/line/.test(words)) {
        words += ` (line ${j.line}` + (typeof j.column === 'number' ? `, column ${j.column})` : ')');
      }
    }
  } catch (e) {
    words = body.trim();
  }
  return words || `${res.status} ${res.statusText}`.trim();
}

// One request of the API. change: a request that changes something, which
// carries the service's own header. Throws ApiError on a failed answer, and
// asks for the token on 401.
async function api(method, path, {accept = 'application/json', body, type, change = false} = {}) {
  const headers = {'Accept': accept};
  const t = token();
  if (t) headers['Authorization'] = `Bearer ${t}`;
  if (change) headers['X-Tablo-Request'] = '1';
  if (type) headers['Content-Type'] = type;
  let res;
  try {
    res = await fetch(path, {method, headers, body, cache: 'no-store', credentials: 'omit'});
  } catch (e) {
    throw new ApiError(0, 'The service cannot be reached.');
  }
  if (res.status === 401) {
    askToken('The service wants its token' + (t ? ': that one is not it.' : '.'));
    throw new ApiError(401, await reasonOf(res));
  }
  if (!res.ok) throw new ApiError(res.status, await reasonOf(res));
  return res;
}

const boardPath = (name) => `/api/boards/${encodeURIComponent(name)}`;

// ---- The pictures: a GIF decoder and a player on a canvas ------------------

// The codes of one image's LZW data as n palette indexes.
function lzw(data, minBits, n) {
  const out = new Uint8Array(n);
  if (minBits < 1 || minBits > 11) return out;
  const clear = 1 << minBits;
  const end = clear + 1;
  const prefix = new Int16Array(4096);
  const last = new Uint8Array(4096);   // the code's string's last index
  const first = new Uint8Array(4096);  // its first
  const length = new Uint16Array(4096);
  for (let c = 0; c < clear; c++) {
    prefix[c] = -1;
    last[c] = first[c] = c;
    length[c] = 1;
  }
  let size = minBits + 1;
  let next = end + 1;
  let prev = -1;
  let acc = 0;
  let bits = 0;
  let i = 0;
  let o = 0;
  while (o < n) {
    while (bits < size) {
      if (i >= data.length) return out;
      acc |= data[i++] << bits;
      bits += 8;
    }
    const code = acc & ((1 << size) - 1);
    acc >>>= size;
    bits -= size;
    if (code === clear) {
      size = minBits + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code === end) break;
    if (prev === -1) {
      if (code >= clear) break;
      out[o++] = code;
      prev = code;
      continue;
    }
    if (code > next || (code === next && next >= 4096)) break;
    if (next < 4096) {
      prefix[next] = prev;
      last[next] = code < next ? first[code] : first[prev];
      first[next] = first[prev];
      length[next] = length[prev] + 1;
      next++;
      if (next === 1 << size && size < 12) size++;
    }
    // The string of code, written from its end.
    const len = length[code];
    for (let c = code, j = o + len - 1; c !== -1; c = prefix[c], j--) {
      if (j < n) out[j] = last[c];
    }
    o += len;
    prev = code;
  }
  return out;
}

// The frames of a GIF: its screen's size and, per frame, its rectangle, its
// indexes, colour table, delay (cs), disposal and transparent index.
function parseGif(buffer) {
  const b = new Uint8Array(buffer);
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF89a' && sig !== 'GIF87a') throw new Error('not a GIF');
  let p = 6;
  const u16 = () => {
    const v = b[p] | (b[p + 1] << 8);
    p += 2;
    return v;
  };
  const w = u16();
  const h = u16();
  const flags = b[p];
  p += 3;
  let global = null;
  if (flags & 0x80) {
    const len = 3 << ((flags & 7) + 1);
    global = b.subarray(p, p + len);
    p += len;
  }
  const frames = [];
  let control = {delay: 0, disposal: 0, transparent: -1};
  while (p < b.length) {
    const kind = b[p++];
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      const label = b[p++];
      if (label === 0xf9 && b[p] >= 4) {
        const f = b[p + 1];
        control = {
          disposal: (f >> 2) & 7,
          delay: b[p + 2] | (b[p + 3] << 8),
          transparent: f & 1 ? b[p + 4] : -1,
        };
      }
      while (p < b.length && b[p]) p += b[p] + 1;
      p++;
      continue;
    }
    if (kind !== 0x2c) throw new Error('a damaged GIF');
    const left = u16();
    const top = u16();
    const fw = u16();
    const fh = u16();
    const f = b[p++];
    let table = global;
    if (f & 0x80) {
      const len = 3 << ((f & 7) + 1);
      table = b.subarray(p, p + len);
      p += len;
    }
    const minBits = b[p++];
    const parts = [];
    let total = 0;
    while (p < b.length && b[p]) {
      parts.push(b.subarray(p + 1, p + 1 + b[p]));
      total += b[p];
      p += b[p] + 1;
    }
    p++;
    const data = new Uint8Array(total);
    let o = 0;
    for (const part of parts) {
      data.set(part, o);
      o += part.length;
    }
    let px = lzw(data, minBits, fw * fh);
    if (f & 0x40) px = deinterlace(px, fw, fh);
    frames.push({left, top, w: fw, h: fh, px, table, ...control});
    control = {delay: 0, disposal: 0, transparent: -1};
  }
  return {w, h, frames};
}

function deinterlace(px, w, h) {
  const out = new Uint8Array(px.length);
  let row = 0;
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) {
    for (let y = start; y < h; y += step, row++) out.set(px.subarray(row * w, row * w + w), y * w);
  }
  return out;
}

// Plays a GIF on a canvas, looping; a later play on the same canvas stops it.
const players = new WeakMap();

function play(canvas, buffer) {
  stop(canvas);
  const gif = parseGif(buffer);
  if (!gif.w || !gif.h || !gif.frames.length) throw new Error('an empty GIF');
  canvas.width = gif.w;
  canvas.height = gif.h;
  const ctx = canvas.getContext('2d');
  const screen = ctx.createImageData(gif.w, gif.h);
  const rgba = screen.data;
  const state = {timer: 0};
  players.set(canvas, state);
  let k = 0;
  let saved = null;
  let undo = null;  // what the frame before asks done before the next one
  const step = () => {
    if (players.get(canvas) !== state) return;
    if (k === 0) rgba.fill(0);
    if (undo) undo();
    undo = null;
    const fr = gif.frames[k];
    if (fr.disposal === 3) saved = new Uint8ClampedArray(rgba);
    const table = fr.table;
    for (let y = 0; y < fr.h; y++) {
      const sy = fr.top + y;
      if (sy >= gif.h) break;
      for (let x = 0; x < fr.w; x++) {
        const sx = fr.left + x;
        if (sx >= gif.w) break;
        const c = fr.px[y * fr.w + x];
        if (c === fr.transparent || !table) continue;
        const d = (sy * gif.w + sx) * 4;
        rgba[d] = table[3 * c];
        rgba[d + 1] = table[3 * c + 1];
        rgba[d + 2] = table[3 * c + 2];
        rgba[d + 3] = 255;
      }
    }
    ctx.putImageData(screen, 0, 0);
    if (fr.disposal === 2) {
      undo = () => {
        for (let y = fr.top; y < Math.min(gif.h, fr.top + fr.h); y++)
          rgba.fill(0, (y * gif.w + fr.left) * 4, (y * gif.w + Math.min(gif.w, fr.left + fr.w)) * 4);
      };
    } else if (fr.disposal === 3 && saved) {
      const s = saved;
      undo = () => rgba.set(s);
    }
    if (gif.frames.length === 1) return;
    k = (k + 1) % gif.frames.length;
    // As browsers play them: a delay under 2 cs stands for 10.
    state.timer = setTimeout(step, fr.delay < 2 ? 100 : fr.delay * 10);
  };
  step();
}

function stop(canvas) {
  const s = players.get(canvas);
  if (s) clearTimeout(s.timer);
  players.delete(canvas);
}

function blank(canvas) {
  stop(canvas);
  canvas.width = 1;
  canvas.height = 1;
}

// ---- The boards -------------------------------------------------------------

const cards = new Map();  // board name -> its card

function field(b, ...names) {
  for (const n of names) if (b[n] !== undefined && b[n] !== null) return b[n];
  return undefined;
}

// A wall time of the service (milliseconds, or a text of a time) as local
// time; '' for none.
function when(t) {
  if (t === undefined || t === null || t === 0 || t === '') return '';
  if (typeof t === 'number') {
    if (t <= 0 || t > 8.64e15) return '';
    return new Date(t).toLocaleString();
  }
  const d = new Date(t);
  return isNaN(d) ? String(t) : d.toLocaleString();
}

const resultWords = {
  ok: 'written or read and confirmed',
  no_connection: 'no connection',
  data_error: 'data error',
  verify_mismatch: 'read back otherwise than written',
};

function showsWords(b) {
  const shows = String(field(b, 'shows') ?? '');
  const program = field(b, 'program');
  const until = when(field(b, 'urgent_until_ms', 'urgent_until'));
  switch (shows) {
    case 'urgent': return until ? `an urgent program, until ${until}` : 'an urgent program';
    case 'hold': return 'a program held from here, until given back';
    case 'schedule': return program ? `its schedule: ${program}` : 'its schedule';
    case 'default': return program ? `its default program: ${program}` : 'its default program';
    case 'none': return 'nothing: it has no plan';
    default: return shows;
  }
}

function setText(el, text, cls) {
  el.textContent = text;
  el.classList.remove('bad', 'good');
  if (cls) el.classList.add(cls);
}

function makeCard(name) {
  const node = document.getElementById('board-card').content.firstElementChild.cloneNode(true);
  const q = (sel) => node.querySelector(sel);
  const card = {
    name,
    node,
    picture: q('.picture'),
    pictureNote: q('.picture-note'),
    port: q('.port'),
    reach: q('.reach'),
    last: q('.last'),
    shows: q('.shows'),
    next: q('.next'),
    read: q('.read'),
    unhold: q('.unhold'),
    holdsText: q('.holds-text'),
    form: q('.write'),
    text: q('.text'),
    preview: q('.preview'),
    previewNote: q('.preview-note'),
    hold: q('.hold'),
    send: q('.send'),
    result: q('.result'),
    seen: null,      // what the picture was fetched for
    typed: false,    // the user has typed in the box
    timer: 0,        // the preview's debounce
    rendering: false,
    dirty: false,
  };
  node.dataset.board = name;
  card.node.querySelector('.name').textContent = name;
  card.picture.setAttribute('aria-label', `what ${name} holds`);
  const id = `text-${cards.size}`;
  card.text.id = id;
  q('.text-label').htmlFor = id;

  card.text.addEventListener('input', () => {
    card.typed = true;
    schedulePreview(card);
  });
  card.form.addEventListener('submit', (e) => {
    e.preventDefault();
    write(card);
  });
  card.read.addEventListener('click', () => readNow(card));
  card.unhold.addEventListener('click', () => unhold(card));
  return card;
}

function updateCard(card, b) {
  card.port.textContent = String(field(b, 'port') ?? '');
  const reachable = field(b, 'reachable');
  setText(card.reach, reachable === false ? 'cannot be reached' : 'reachable',
          reachable === false ? 'bad' : 'good');
  const result = String(field(b, 'last_result') ?? '');
  const words = String(field(b, 'last_words') ?? '');
  const at = when(field(b, 'last_ms', 'last_wall_ms'));
  let last = result ? (resultWords[result] || result) : 'none yet';
  if (words) last += `: ${words}`;
  if (at) last += `, ${at}`;
  if (field(b, 'verified') === true) last += ' (verified)';
  setText(card.last, last, result && result !== 'ok' ? 'bad' : '');
  card.shows.textContent = showsWords(b);
  card.next.textContent = when(field(b, 'next_change_ms', 'next_change')) || 'no change ahead';
  card.unhold.hidden = field(b, 'shows') !== 'hold';

  // The picture and the text of what it holds, again when that can have changed.
  const seen = JSON.stringify([field(b, 'known'), field(b, 'last_ms', 'last_wall_ms'), result]);
  if (seen !== card.seen) {
    card.seen = seen;
    loadHeld(card, field(b, 'known') !== false);
  }
}

async function loadHeld(card, known) {
  if (!known) {
    blank(card.picture);
    card.pictureNote.textContent = 'Nothing confirmed on it yet.';
    card.holdsText.textContent = '';
    return;
  }
  try {
    const res = await api('GET', `${boardPath(card.name)}/program`, {accept: 'image/gif'});
    play(card.picture, await res.arrayBuffer());
    card.pictureNote.textContent = 'What it holds.';
  } catch (e) {
    blank(card.picture);
    card.pictureNote.textContent = e.status === 404 ? 'Nothing confirmed on it yet.' : e.message;
  }
  try {
    const res = await api('GET', `${boardPath(card.name)}/program`, {accept: 'text/plain; charset=utf-8'});
    const text = await res.text();
    card.holdsText.textContent = text;
    if (!card.typed && !card.text.value) {
      card.text.value = text;
      schedulePreview(card);
    }
  } catch (e) {
    card.holdsText.textContent = '';
  }
}

function boardsOf(j) {
  if (Array.isArray(j)) return j;
  if (j && Array.isArray(j.boards)) return j.boards;
  return [];
}

let refreshTimer = 0;

async function refresh() {
  clearTimeout(refreshTimer);
  const status = document.getElementById('status');
  try {
    const res = await api('GET', '/api/boards');
    const list = boardsOf(await res.json());
    const main = document.getElementById('boards');
    const names = new Set();
    for (const b of list) {
      const name = String(field(b, 'name') ?? '');
      names.add(name);
      let card = cards.get(name);
      if (!card) {
        card = makeCard(name);
        cards.set(name, card);
        main.append(card.node);
      }
      updateCard(card, b);
    }
    for (const [name, card] of cards) {
      if (!names.has(name)) {
        stop(card.picture);
        stop(card.preview);
        card.node.remove();
        cards.delete(name);
      }
    }
    setText(status, list.length ? `Updated ${new Date().toLocaleTimeString()}` :
                                  'The settings name no boards.');
  } catch (e) {
    if (e.status === 401) return;
    setText(status, e.message, 'bad');
  }
  refreshTimer = setTimeout(refresh, refreshMs);
}

async function refreshBoard(card) {
  try {
    const res = await api('GET', boardPath(card.name));
    updateCard(card, await res.json());
  } catch (e) {
    // The next refresh of all of them tells.
  }
}

// ---- The preview: rendered by the service, one request at a time ------------

function schedulePreview(card) {
  clearTimeout(card.timer);
  card.timer = setTimeout(() => preview(card), previewMs);
}

async function preview(card) {
  if (card.rendering) {
    card.dirty = true;
    return;
  }
  const text = card.text.value;
  if (!text.trim()) {
    blank(card.preview);
    setText(card.previewNote, '');
    return;
  }
  card.rendering = true;
  card.dirty = false;
  try {
    const res = await api('POST', '/api/render', {
      accept: 'image/gif', body: text, type: 'text/plain; charset=utf-8', change: true,
    });
    const gif = await res.arrayBuffer();
    if (!card.dirty) {
      play(card.preview, gif);
      setText(card.previewNote, '');
    }
  } catch (e) {
    if (e.status === 429 || e.status === 503) {
      card.dirty = true;  // the service is rendering another: again shortly
    } else if (!card.dirty) {
      blank(card.preview);
      setText(card.previewNote, e.message, 'bad');
    }
  } finally {
    card.rendering = false;
    if (card.dirty) schedulePreview(card);
  }
}

// ---- Writing, reading, giving back ------------------------------------------

function busy(card, on) {
  for (const b of [card.send, card.read, card.unhold]) b.disabled = on;
}

async function write(card) {
  const text = card.text.value;
  busy(card, true);
  setText(card.result, `Writing to ${card.name}…`);
  try {
    const res = await api('PUT', `${boardPath(card.name)}/program${card.hold.checked ? '?hold=1' : ''}`, {
      body: text, type: 'text/plain; charset=utf-8', change: true,
    });
    let n = '';
    try {
      const j = await res.json();
      if (typeof j.bytes === 'number') n = ` (${j.bytes} bytes)`;
    } catch (e) {
      n = '';
    }
    setText(card.result, `Written and verified${n}.`, 'good');
  } catch (e) {
    setText(card.result, `Not written: ${e.message}`, 'bad');
  } finally {
    busy(card, false);
    card.seen = null;
    refreshBoard(card);
  }
}

async function readNow(card) {
  busy(card, true);
  setText(card.result, `Reading ${card.name}…`);
  try {
    const res = await api('POST', `${boardPath(card.name)}/program/read`, {accept: 'image/gif', change: true});
    play(card.picture, await res.arrayBuffer());
    card.pictureNote.textContent = 'What it holds, read just now.';
    setText(card.result, 'Read.', 'good');
  } catch (e) {
    setText(card.result, `Not read: ${e.message}`, 'bad');
  } finally {
    busy(card, false);
    card.seen = null;
    refreshBoard(card);
  }
}

async function unhold(card) {
  busy(card, true);
  try {
    await api('DELETE', `${boardPath(card.name)}/hold`, {change: true});
    setText(card.result, 'Given back to its schedule.', 'good');
  } catch (e) {
    setText(card.result, `Not given back: ${e.message}`, 'bad');
  } finally {
    busy(card, false);
    card.seen = null;
    refreshBoard(card);
  }
}

// ---- The token ----------------------------------------------------------------

function askToken(words) {
  clearTimeout(refreshTimer);
  const form = document.getElementById('login');
  form.hidden = false;
  document.getElementById('boards').hidden = true;
  setText(document.getElementById('status'), words, 'bad');
  document.getElementById('token').focus();
}

document.addEventListener('DOMContentLoaded', () => {
  const form = document.getElementById('login');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const input = document.getElementById('token');
    sessionStorage.setItem(tokenKey, input.value.trim());
    input.value = '';
    form.hidden = true;
    document.getElementById('boards').hidden = false;
    for (const card of cards.values()) card.seen = null;
    refresh();
  });
  refresh();
});
