// A stand-in page: the overview as a table. The console's real page replaces it.
'use strict';

async function start() {
  const session = await (await fetch('/api/session', { credentials: 'same-origin' })).json();
  document.getElementById('csrf').value = session.csrf;
  const state = document.getElementById('state');
  const body = document.querySelector('#doors tbody');
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  ws.onopen = () => { state.textContent = 'Logged in as ' + session.account + '.'; };
  ws.onclose = () => { state.textContent = 'Disconnected: reload the page.'; };
  ws.onmessage = (event) => {
    if (typeof event.data !== 'string') return;
    const message = JSON.parse(event.data);
    if (message.type !== 'overview') return;
    body.replaceChildren(...message.doors.map((door) => {
      const row = document.createElement('tr');
      if (door.phase === 'paging') row.className = 'paging';
      for (const value of [door.node ?? '-', door.user, door.phase,
        door.seconds_left === null ? '-' : Math.floor(door.seconds_left / 60) + ' min', door.reason]) {
        const cell = document.createElement('td');
        cell.textContent = value;
        row.append(cell);
      }
      return row;
    }));
  };
}

start();
