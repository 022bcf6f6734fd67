// The door's local screen in xterm.js: the door's Screen and ScreenUpdate frames (protocol
// 03h and 04h: code page 437 characters and CGA attributes) drawn cell by cell in the VGA's
// sixteen colours, scaled to fit its box; the sysop's shell, when it runs, as a plain terminal.
import './styles_shim.js';
import { Terminal } from './vendor/xterm/xterm.mjs';
import { CP437 } from './cp437.js';

// The VGA's text palette, in the CGA's order of colour numbers.
export const VGA = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];
const GLYPH = CP437.map((cp) => String.fromCodePoint(cp));
const BASE_FONT = 16;
// xterm.js's sixteen colours in the ANSI order, each the VGA colour of that name; a CGA colour
// number is drawn as its ANSI number.
const ANSI_OF_CGA = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];
const THEME = {
  background: VGA[0], foreground: VGA[7], cursor: VGA[7], cursorAccent: VGA[0],
  black: VGA[0], red: VGA[4], green: VGA[2], yellow: VGA[6],
  blue: VGA[1], magenta: VGA[5], cyan: VGA[3], white: VGA[7],
  brightBlack: VGA[8], brightRed: VGA[12], brightGreen: VGA[10], brightYellow: VGA[14],
  brightBlue: VGA[9], brightMagenta: VGA[13], brightCyan: VGA[11], brightWhite: VGA[15],
};

function sgr(attr, mono) {
  let fg = attr & 0x0f;
  let bg = (attr >> 4) & 0x07;
  let underline = false;
  if (mono) {
    // The monochrome adapter: bright, underline and reverse, in grey.
    const reverse = (attr & 0x77) === 0x70;
    underline = (attr & 0x07) === 1;
    fg = reverse ? 0 : (attr & 0x08) ? 15 : 7;
    bg = reverse ? 7 : 0;
  }
  return `\x1b[0;38;5;${ANSI_OF_CGA[fg]};48;5;${ANSI_OF_CGA[bg]}${underline ? ';4' : ''}` +
    `${attr & 0x80 ? ';5' : ''}m`;
}

export class DoorScreen {
  constructor(box) {
    this.box = box;
    this.columns = 80;
    this.rows = 25;
    this.mono = false;
    this.cells = new Uint8Array(80 * 25 * 2);
    this.inShell = false;
    this.term = new Terminal({
      cols: 80,
      rows: 25,
      scrollback: 0,
      fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
      fontSize: BASE_FONT,
      lineHeight: 1,
      letterSpacing: 0,
      cursorBlink: true,
      cursorStyle: 'underline',
      screenReaderMode: true,
      allowProposedApi: false,
      theme: THEME,
      minimumContrastRatio: 1,
      drawBoldTextInBrightColors: false,
    });
    this.term.open(box);
    this.decoder = new TextDecoder();
    const watch = new ResizeObserver(() => this.fit());
    watch.observe(box);
    watch.observe(this.term.element.querySelector('.xterm-screen'));
  }

  // The shell's terminal bytes go to xterm.js as they are; the door's frames otherwise.
  frame(bytes) {
    const type = bytes[0];
    if (type === 0x11) {
      if (this.inShell) this.term.write(bytes.subarray(1));
      return;
    }
    if (this.inShell) return;
    if (type === 0x03) this.whole(bytes);
    else if (type === 0x04) this.update(bytes);
  }

  whole(b) {
    if (b.length < 8) return;
    const columns = b[1];
    const rows = b[2];
    if (b.length < 8 + columns * rows * 2 || columns === 0 || rows === 0) return;
    this.mono = b[3] === 1;
    this.cells = b.slice(8, 8 + columns * rows * 2);
    if (columns !== this.columns || rows !== this.rows) {
      this.columns = columns;
      this.rows = rows;
      this.term.resize(columns, rows);
      this.fit();
    }
    this.redraw(b[4], b[5], b[6] | (b[7] << 8));
    this.follow(b[4]);
  }

  redraw(cursorColumn, cursorRow, shape) {
    let out = '\x1b[?7l';
    for (let row = 0; row < this.rows; row++) out += this.run(row * this.columns, this.columns);
    this.term.write(out + this.cursor(cursorColumn, cursorRow, shape));
  }

  update(b) {
    if (b.length < 7) return;
    let runs = b[5] | (b[6] << 8);
    let at = 7;
    let out = '';
    const size = this.columns * this.rows;
    while (runs-- > 0 && at + 4 <= b.length) {
      const first = b[at] | (b[at + 1] << 8);
      const count = b[at + 2] | (b[at + 3] << 8);
      at += 4;
      if (first + count > size || at + count * 2 > b.length) return;
      this.cells.set(b.subarray(at, at + count * 2), first * 2);
      at += count * 2;
      // A run may cross rows: each row's part is placed on its own.
      for (let cell = first; cell < first + count;) {
        const inRow = Math.min(first + count - cell, this.columns - (cell % this.columns));
        out += this.run(cell, inRow);
        cell += inRow;
      }
    }
    this.term.write(out + this.cursor(b[1], b[2], b[3] | (b[4] << 8)));
    this.follow(b[1]);
  }

  // The cells from one, count of them, all in one row.
  run(first, count) {
    const row = Math.floor(first / this.columns);
    const column = first % this.columns;
    let out = `\x1b[${row + 1};${column + 1}H`;
    let attr = -1;
    for (let i = first; i < first + count; i++) {
      const a = this.cells[i * 2 + 1];
      if (a !== attr) {
        out += sgr(a, this.mono);
        attr = a;
      }
      out += GLYPH[this.cells[i * 2]];
    }
    return out;
  }

  cursor(column, row, shape) {
    const hidden = (shape & 0x2000) !== 0 || (shape >> 8) > (shape & 0xff);
    return `\x1b[0m\x1b[${row + 1};${column + 1}H\x1b[?25${hidden ? 'l' : 'h'}`;
  }

  // The shell takes the terminal over; afterwards the door's screen comes back as it was.
  shellStarted() {
    this.inShell = true;
    this.term.reset();
    return { rows: this.term.rows, columns: this.term.cols };
  }

  shellEnded() {
    this.inShell = false;
    this.term.reset();
    this.redraw(0, 0, 0x2000);
  }

  clear() {
    this.inShell = false;
    this.cells.fill(0);
    this.term.reset();
  }

  // The text of each row, as the page's DOM holds it for a screen reader.
  text() {
    const lines = [];
    const buffer = this.term.buffer.active;
    for (let i = 0; i < this.term.rows; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n');
  }

  // The largest font that shows every column and row in the box. The screen's size is near
  // enough proportional to the font's; the screen is watched too, so a font that came out a
  // little large is made smaller, and not larger again until the box changes.
  fit() {
    const screen = this.term.element?.querySelector('.xterm-screen');
    if (!screen || this.box.clientWidth === 0) return;
    const width = screen.offsetWidth;
    const height = screen.offsetHeight;
    if (width === 0 || height === 0) return;
    const style = getComputedStyle(this.box);
    const roomW = this.box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const roomH = this.box.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const room = `${roomW}x${roomH}x${this.zoomed}`;
    // Zoomed, the rows fill the box's height and the columns scroll sideways.
    const scale = this.zoomed ? roomH / height : Math.min(roomW / width, roomH / height);
    const now = this.term.options.fontSize;
    let size = Math.max(4, Math.floor(now * scale * 4) / 4);
    if (scale < 1) {
      size = Math.min(size, now - 0.25);
      this.shrunkFor = room;
    } else if (this.shrunkFor === room) {
      return;
    }
    if (size !== now && size >= 4) this.term.options.fontSize = size;
  }

  zoom(on) {
    this.zoomed = on;
    this.box.classList.toggle('zoomed', on);
    this.fit();
  }

  // Zoomed, the cursor's column is kept in sight.
  follow(column) {
    if (!this.zoomed) return;
    const screen = this.term.element.querySelector('.xterm-screen');
    const cell = screen.offsetWidth / this.columns;
    const x = column * cell;
    const box = this.box;
    if (x < box.scrollLeft + cell || x > box.scrollLeft + box.clientWidth - 2 * cell) {
      box.scrollLeft = Math.max(0, x - box.clientWidth / 2);
    }
  }

  focus() {
    this.term.focus();
  }
}
