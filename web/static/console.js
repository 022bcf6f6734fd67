// The sysop's console: the overview of every door, a node's screen and keys, and the alerts of
// a page. It speaks the WebSocket of docs/web-console.md; the server checks what it may do.
import { Alerts } from './alerts.js';
import { MissedPages } from './missed.js';
import { DoorScreen } from './screen.js';
import { wordOfChar, wordOfKey } from './keys.js';
import { endText, minutes, nodeName, phaseText, outcomeText, who } from './words.js';

const $ = (id) => document.getElementById(id);
const PAST_KEPT = 10;

const state = {
  session: null,
  ws: null,
  doors: new Map(), // id -> door as last reported, with `at` (ms) when it came
  order: [],
  pageSince: new Map(), // id -> ms when this page saw the page start (1.0 doors send no age)
  opened: null, // the id of the node this tab shows
  attached: false, // the server said `opened` for it
  altNext: false,
  typedSinceKey: false, // xterm.js gave the text of the last key itself
  shellRuns: false,
};

const alerts = new Alerts($('alerts'), () => {});
const missed = new MissedPages({
  box: $('missed-box'),
  list: $('missed'),
  seen: $('missed-seen'),
  available: $('available'),
  hours: $('hours'),
  csrf: () => state.session?.csrf ?? '',
  say,
});
let screen = null;

// ---- the connection ----

async function start() {
  const reply = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
  if (reply.status === 401) {
    location.assign('/login');
    return;
  }
  state.session = await reply.json();
  $('csrf').value = state.session.csrf;
  const f3 = $('key-f3');
  f3.disabled = !state.session.shell;
  if (!state.session.shell) f3.title = 'The shell is switched off on this console';
  connect();
}

function connect() {
  const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  state.ws = ws;
  ws.addEventListener('open', () => {
    say(`Logged in as ${state.session.account}.`);
    if (state.opened !== null) send({ type: 'open', id: state.opened });
  });
  ws.addEventListener('close', (event) => {
    state.attached = false;
    if (event.code === 4001) {
      say(`Logged out: ${event.reason || 'the session ended'}.`);
      setTimeout(() => location.assign('/login'), 1500);
      return;
    }
    say('Connection lost; connecting again…');
    setTimeout(restart, 2000);
  });
  ws.addEventListener('message', (event) => {
    if (typeof event.data === 'string') message(JSON.parse(event.data));
    else if (state.attached && screen) screen.frame(new Uint8Array(event.data));
  });
}

function send(m) {
  if (state.ws && state.ws.readyState === WebSocket.OPEN) state.ws.send(JSON.stringify(m));
}

function say(text) {
  $('state').textContent = text;
}

function message(m) {
  switch (m.type) {
    case 'overview':
      overview(m.doors);
      break;
    case 'status':
      door(m.door);
      if (m.id === state.opened) showNode();
      renderOverview();
      break;
    case 'tone':
      alerts.tone(m.id, m.at_us, m.freq_hz);
      break;
    case 'alerts':
      missed.show(m);
      break;
    case 'bell':
      alerts.bell();
      break;
    case 'door_ended':
      ended(m.id, m.door);
      break;
    case 'opened':
      if (m.id === state.opened) state.attached = true;
      break;
    case 'closed':
      if (m.id !== state.opened) break;
      state.attached = false;
      if (m.why) {
        banner(`${nodeName(state.doors.get(m.id) ?? { node: null })} could not be opened: ${m.why}.`);
        showOverview();
      } else {
        ended(m.id, m.door ?? state.doors.get(m.id));
      }
      break;
    case 'shell_start':
      if (m.id === state.opened && screen) {
        state.shellRuns = true;
        send({ type: 'shell_window', ...screen.shellStarted() });
      }
      break;
    case 'shell_end':
      if (m.id === state.opened && screen) {
        state.shellRuns = false;
        screen.shellEnded();
      }
      break;
    case 'refused':
      if (m.what === 'shell') say('F3: the shell is switched off on this console.');
      break;
    default:
      break;
  }
}

// ---- the doors ----

function door(d) {
  const before = state.doors.get(d.id);
  const now = Date.now();
  d.at = now;
  if (d.phase === 'paging') {
    // The age is taken once: a later overview may carry a status the door sent a while ago.
    if (!state.pageSince.has(d.id) || before?.phase !== 'paging') {
      state.pageSince.set(d.id, now - (typeof d.page_age === 'number' ? d.page_age * 1000 : 0));
    }
    if (before?.phase !== 'paging') {
      alerts.notify(d, openNode);
      $('announce').textContent = `${nodeName(d)}: ${who(d)} pages the sysop: ${d.reason}`;
    }
  } else {
    state.pageSince.delete(d.id);
  }
  state.doors.set(d.id, d);
}

function overview(doors) {
  const seen = new Set();
  for (const d of doors) {
    seen.add(d.id);
    door(d);
  }
  for (const id of [...state.doors.keys()]) {
    if (!seen.has(id)) state.doors.delete(id);
  }
  state.order = doors.map((d) => d.id);
  renderOverview();
  if (state.opened !== null) showNode();
}

function ended(id, last) {
  alerts.ended(id);
  const d = { ...(state.doors.get(id) ?? {}), ...(last ?? {}) };
  if (d.id === undefined) d.id = id;
  state.doors.delete(id);
  state.pageSince.delete(id);
  state.order = state.order.filter((x) => x !== id);
  if (!document.querySelector(`#past li[data-id="${id}"]`)) {
    const li = document.createElement('li');
    li.dataset.id = id;
    li.textContent = `${new Date().toLocaleTimeString()}: ${endText(d)}`;
    $('past').prepend(li);
    while ($('past').children.length > PAST_KEPT) $('past').lastChild.remove();
    $('past-title').hidden = false;
  }
  if (state.opened === id) {
    banner(endText(d));
    showOverview();
  }
  renderOverview();
}

function banner(text) {
  const b = $('ended');
  b.textContent = text;
  b.hidden = false;
}

function secondsLeft(d) {
  if (d.seconds_left === null || d.seconds_left === undefined) return null;
  return d.seconds_left - (Date.now() - d.at) / 1000;
}

function pageAge(d) {
  const since = state.pageSince.get(d.id);
  return since === undefined ? 0 : (Date.now() - since) / 1000;
}

function sysopText(d) {
  if (state.opened === d.id && state.attached) return ['You are on this node', true];
  if (typeof d.attached === 'number') {
    return [d.attached === 0 ? 'No sysop attached' : d.attached === 1 ? 'A sysop attached'
      : `${d.attached} sysops attached`, d.attached > 0];
  }
  return ['', false];
}

function pageText(d) {
  if (d.phase === 'paging') return `Pages: “${d.reason}” for ${minutes(pageAge(d))}`;
  const outcome = outcomeText(d.page_outcome);
  if (d.reason && outcome) return `Paged: “${d.reason}”, ${outcome}`;
  if (d.reason) return `Paged: “${d.reason}”`;
  return '';
}

function part(li, cls, text) {
  let el = li.querySelector(`.${cls}`);
  if (!el) {
    el = document.createElement('span');
    el.className = cls;
    li.firstChild.append(el);
  }
  if (el.textContent !== text) el.textContent = text;
  return el;
}

function renderOverview() {
  const list = $('doors');
  const kept = new Map([...list.children].map((li) => [Number(li.dataset.id), li]));
  const rows = state.order.filter((id) => state.doors.has(id)).map((id) => {
    const d = state.doors.get(id);
    let li = kept.get(id);
    if (!li) {
      li = document.createElement('li');
      li.dataset.id = id;
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'door';
      button.addEventListener('click', () => openNode(id));
      li.append(button);
    }
    const paging = d.phase === 'paging';
    li.firstChild.classList.toggle('paging', paging);
    li.dataset.phase = d.phase;
    part(li, 'node-no', d.node === null ? '–' : String(d.node));
    part(li, 'who', who(d));
    part(li, 'phase', phaseText(d.phase));
    part(li, 'left', d.seconds_left === null ? '' : `${minutes(secondsLeft(d))} left`);
    const [sysop, here] = sysopText(d);
    part(li, 'sysop', sysop).classList.toggle('here', here);
    part(li, 'page', pageText(d)).hidden = pageText(d) === '';
    li.firstChild.setAttribute('aria-label', `${nodeName(d)}, ${who(d)}, ${phaseText(d.phase)}` +
      (paging ? `, pages: ${d.reason}` : ''));
    return li;
  });
  if (rows.length !== list.children.length || rows.some((li, i) => list.children[i] !== li)) {
    list.replaceChildren(...rows);
  }
  $('no-doors').hidden = rows.length > 0;
  const paging = [...state.doors.values()].filter((d) => d.phase === 'paging');
  document.title = paging.length
    ? `${nodeName(paging[0])} pages! Natterby`
    : 'Natterby sysop console';
}

// ---- a node ----

function openNode(id) {
  if (location.hash !== `#node-${id}`) location.hash = `node-${id}`;
  else route();
}

function route() {
  const match = /^#node-(\d+)$/.exec(location.hash);
  if (match) enterNode(Number(match[1]));
  else showOverview(false);
}

function enterNode(id) {
  if (state.opened === id && !$('node').hidden) return;
  if (!screen) {
    $('node').hidden = false;
    screen = new DoorScreen($('screen'));
    screen.term.attachCustomKeyEventHandler(keyDown);
    screen.term.onData(typed);
    $('screen').addEventListener('keydown', () => { state.typedSinceKey = false; }, true);
    screen.term.textarea.addEventListener('input', typedText);
  }
  screen.clear();
  state.opened = id;
  state.attached = false;
  state.shellRuns = false;
  $('ended').hidden = true;
  $('overview').hidden = true;
  $('node').hidden = false;
  showNode();
  send({ type: 'open', id });
  screen.fit();
  screen.focus();
}

function showOverview(replaceHash = true) {
  if (state.opened !== null) send({ type: 'close' });
  state.opened = null;
  state.attached = false;
  $('node').hidden = true;
  $('overview').hidden = false;
  if (replaceHash && location.hash) history.replaceState(null, '', location.pathname);
  renderOverview();
}

function showNode() {
  const d = state.doors.get(state.opened);
  if (!d) return;
  $('node-title').textContent = `${nodeName(d)} · ${who(d)}`;
  const left = secondsLeft(d);
  $('node-status').textContent = `${phaseText(d.phase)}` +
    (left === null ? '' : ` · ${minutes(left)} left`);
  const paging = d.phase === 'paging';
  $('node-page').hidden = !paging;
  if (paging) $('node-page').textContent = `Pages: “${d.reason}” for ${minutes(pageAge(d))}`;
  $('answer').hidden = !paging;
}

function key(code) {
  if (state.altNext) alt(false);
  send({ type: 'key', code });
}

function alt(on) {
  state.altNext = on;
  $('alt').setAttribute('aria-pressed', String(on));
}

// Keys that type no text (and Ctrl or Alt with one) go as their BIOS words from here; text
// comes through xterm.js's input, also from a phone's keyboard.
function keyDown(e) {
  if (state.shellRuns) return true;
  if (e.type !== 'keydown') return e.key.length !== 1 || e.ctrlKey || e.altKey ? false : true;
  if (e.key === 'Pause' || (e.ctrlKey && e.key === 'Cancel')) {
    send({ type: 'break' });
    e.preventDefault();
    return false;
  }
  const word = wordOfKey(e);
  if (word === null) {
    if (e.key.length === 1 && !e.ctrlKey && !e.altKey && state.altNext) {
      const w = wordOfChar(e.key, true);
      if (w !== null) key(w);
      e.preventDefault();
      return false;
    }
    return true;
  }
  e.preventDefault();
  key(word);
  return false;
}

function typed(data) {
  state.typedSinceKey = true;
  if (state.shellRuns) {
    send({ type: 'shell_input', data });
    return;
  }
  if (data.startsWith('\x1b') && data.length > 1) return; // a sequence xterm.js made itself
  for (const ch of data) {
    const word = wordOfChar(ch, state.altNext);
    if (word !== null) key(word);
  }
}

// Text a keyboard inserts without a key xterm.js takes (a phone's keyboard, a character no key
// of its own types): xterm.js leaves it to the page in screen reader mode.
function typedText(e) {
  if (e.inputType !== 'insertText' || !e.data || state.typedSinceKey) return;
  typed(e.data);
  screen.term.textarea.value = '';
}

// ---- wiring ----

$('back').addEventListener('click', () => showOverview());
$('zoom').addEventListener('click', () => {
  const on = $('zoom').getAttribute('aria-pressed') !== 'true';
  $('zoom').setAttribute('aria-pressed', String(on));
  screen?.zoom(on);
  screen?.focus();
});
$('alt').addEventListener('click', () => alt(!state.altNext));
// The key buttons leave the focus where it was, so a phone's keyboard neither opens nor
// closes for them.
for (const b of document.querySelectorAll('#keys button')) {
  b.addEventListener('pointerdown', (e) => e.preventDefault());
}
for (const b of document.querySelectorAll('#keys [data-key]')) {
  b.addEventListener('click', () => key(parseInt(b.dataset.key, 16)));
}
for (const b of document.querySelectorAll('#answer [data-answer]')) {
  b.addEventListener('click', () => {
    send({ type: 'answer', chat: b.dataset.answer });
    screen?.focus();
  });
}
window.addEventListener('hashchange', route);
setInterval(() => {
  if (state.doors.size === 0) return;
  renderOverview();
  if (state.opened !== null) showNode();
}, 1000);

function restart() {
  start().catch(() => {
    say('The console cannot be reached; trying again…');
    setTimeout(restart, 5000);
  });
}

route();
restart();
