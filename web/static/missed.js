// The overview's head: the pages nobody answered since the sysop last marked them seen, and
// the sysop's availability. Both come in the `alerts` message; the buttons use the alerts'
// requests, which answer with the same fields.
import { minutes, outcomeText, who } from './words.js';

function when(seconds) {
  const at = new Date(seconds * 1000);
  const today = new Date().toDateString() === at.toDateString();
  return today ? at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })
    : at.toLocaleString([], { dateStyle: 'short', timeStyle: 'short' });
}

function span(cls, text) {
  const el = document.createElement('span');
  el.className = cls;
  el.textContent = text;
  return el;
}

export class MissedPages {
  constructor({ box, list, seen, available, hours, csrf, say }) {
    Object.assign(this, { box, list, seen, available, hours, csrf, say });
    this.on = null;
    seen.addEventListener('click', () => this.post('/api/alerts/seen', {}, 'mark them seen'));
    available.addEventListener('click', () => {
      if (this.on !== null) {
        this.post('/api/alerts/availability', { on: this.on ? 'no' : 'yes' }, 'switch it');
      }
    });
  }

  async post(path, fields, what) {
    const body = new URLSearchParams(fields);
    try {
      const reply = await fetch(path, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'X-CSRF-Token': this.csrf() },
        body,
      });
      if (!reply.ok) throw new Error(await reply.text());
      this.show(await reply.json());
    } catch (e) {
      this.say(`Could not ${what}: ${e.message}`);
    }
  }

  show(m) {
    const rows = (m.missed ?? []).map((p) => {
      const li = document.createElement('li');
      li.className = 'missed-page';
      li.append(span('node-no', `Node ${p.node}`), span('who', who(p)),
        span('reason', `“${p.reason}”`),
        span('when', `${when(p.start)}, rang ${minutes(p.end - p.start)}`),
        span('outcome', outcomeText(p.outcome) ?? ''));
      return li;
    });
    this.list.replaceChildren(...rows);
    this.box.hidden = rows.length === 0;

    const a = m.availability ?? {};
    this.on = a.error ? null : a.on === true;
    this.available.disabled = this.on === null;
    this.available.setAttribute('aria-pressed', String(this.on === true));
    this.available.textContent = this.on === null ? 'Availability: unreadable'
      : this.on ? 'Available' : 'Away';
    let text;
    if (a.error) text = a.error;
    else {
      const today = a.today === 'all' ? 'all day' : a.today === 'none' ? 'none' : a.today;
      text = `Today's hours: ${today}` +
        (this.on ? (a.now ? ' (within them now)' : ' (outside them now)') : '');
    }
    this.hours.textContent = text;
  }
}
