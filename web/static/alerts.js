// What draws the sysop to a page: the door's own speaker tones played through Web Audio, and a
// browser notification that opens the node. Browsers allow both only after a tap, so one
// button asks for both.

export class Alerts {
  constructor(button, onRinging) {
    this.button = button;
    this.onRinging = onRinging;
    this.context = null;
    this.voices = new Map(); // door id -> { oscillator, gain, offset, quietAt }
    this.ringing = 0;
    button.addEventListener('click', () => this.enable());
    this.showState();
  }

  get soundOn() {
    return this.context !== null && this.context.state === 'running';
  }

  get notifying() {
    return 'Notification' in window && Notification.permission === 'granted';
  }

  async enable() {
    this.audio();
    if (this.context && this.context.state !== 'running') await this.context.resume();
    if ('Notification' in window && Notification.permission === 'default') {
      await Notification.requestPermission();
    }
    if (this.soundOn) this.beep(660, 0.12);
    this.showState();
  }

  audio() {
    if (this.context === null && 'AudioContext' in window) {
      this.context = new AudioContext({ latencyHint: 'interactive' });
      this.context.addEventListener('statechange', () => this.showState());
    }
    return this.context;
  }

  showState() {
    const sound = this.soundOn;
    const notes = !('Notification' in window) ? 'unsupported'
      : Notification.permission === 'granted' ? 'on'
      : Notification.permission === 'denied' ? 'blocked' : 'off';
    let text;
    let title = 'Sound and notifications when a caller pages';
    if (sound && (notes === 'on' || notes === 'unsupported')) text = 'Sound + alerts on';
    else if (sound && notes === 'blocked') {
      text = 'Sound on';
      title = 'Notifications are blocked in the browser\'s settings for this site';
    } else if (sound) text = 'Sound on: tap for alerts';
    else if (notes === 'on') text = 'Alerts on: tap for sound';
    else text = 'Turn on sound + alerts';
    this.button.textContent = text;
    this.button.title = title;
    this.button.classList.toggle('on', sound && notes !== 'off');
  }

  // A change of a door's speaker: at_us is the door's machine time, so tones keep the door's
  // spacing however the network bunches them; a short lead absorbs the jitter.
  tone(id, atUs, freqHz) {
    const context = this.audio();
    if (context === null) return;
    if (context.state === 'suspended' && !this.triedResume) {
      this.triedResume = true; // allowed where the browser lets sound start without a tap
      context.resume().catch(() => {});
    }
    let voice = this.voices.get(id);
    if (!voice) {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = 'square';
      gain.gain.value = 0;
      oscillator.connect(gain).connect(context.destination);
      oscillator.start();
      voice = { oscillator, gain, offset: null, on: false };
      this.voices.set(id, voice);
    }
    const now = context.currentTime;
    let at = voice.offset === null ? -1 : voice.offset + atUs / 1e6;
    if (at < now || at > now + 1) {
      voice.offset = now + 0.08 - atUs / 1e6;
      at = now + 0.08;
    }
    if (freqHz > 0) voice.oscillator.frequency.setValueAtTime(freqHz, at);
    voice.gain.gain.setValueAtTime(freqHz > 0 ? 0.06 : 0, at);
    const on = freqHz > 0;
    setTimeout(() => {
      if (voice.on !== on) {
        voice.on = on;
        this.ringing += on ? 1 : -1;
        this.button.classList.toggle('ringing', this.ringing > 0);
        this.onRinging?.(this.ringing > 0);
      }
    }, Math.max(0, (at - now) * 1000));
  }

  // The door's console bell.
  bell() {
    if (this.soundOn) this.beep(800, 0.1);
  }

  beep(freqHz, seconds) {
    const context = this.context;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'square';
    oscillator.frequency.value = freqHz;
    gain.gain.value = 0.05;
    oscillator.connect(gain).connect(context.destination);
    oscillator.start();
    oscillator.stop(context.currentTime + seconds);
  }

  ended(id) {
    const voice = this.voices.get(id);
    if (!voice) return;
    voice.oscillator.stop();
    if (voice.on) {
      this.ringing--;
      this.button.classList.toggle('ringing', this.ringing > 0);
    }
    this.voices.delete(id);
  }

  // A page has started: a notification that brings the sysop to the node.
  notify(door, open) {
    navigator.vibrate?.([300, 150, 300]);
    if (!this.notifying) return;
    const where = door.node === null ? 'A caller' : `Node ${door.node}`;
    let note;
    try {
      note = new Notification(`${where} pages the sysop`, {
        body: `${door.user}${door.alias ? ` (${door.alias})` : ''}: ${door.reason}`,
        tag: `natterby-page-${door.id}`,
        requireInteraction: true,
      });
    } catch {
      // Some phones' browsers show notifications only from a service worker: the tones,
      // the vibration and the red card still tell of the page.
      return null;
    }
    note.addEventListener('click', () => {
      window.focus();
      note.close();
      open(door.id);
    });
    return note;
  }
}
