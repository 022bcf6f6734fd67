// Keys as the PC's BIOS keyboard buffer holds them: the scan code high, the character (code
// page 437) low, 00h for a key without one. The door reads the same words from its keyboard.
import { CP437 } from './cp437.js';

const byteOfGlyph = new Map(CP437.map((cp, byte) => [cp, byte]));
for (let b = 0x20; b < 0x7f; b++) byteOfGlyph.set(b, b);

// Scan codes of a US keyboard's keys, by KeyboardEvent.code.
const SCAN = {
  Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06,
  Digit6: 0x07, Digit7: 0x08, Digit8: 0x09, Digit9: 0x0a, Digit0: 0x0b, Minus: 0x0c,
  Equal: 0x0d, Backspace: 0x0e, Tab: 0x0f, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13,
  KeyT: 0x14, KeyY: 0x15, KeyU: 0x16, KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1a,
  BracketRight: 0x1b, Enter: 0x1c, KeyA: 0x1e, KeyS: 0x1f, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22,
  KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29,
  Backslash: 0x2b, KeyZ: 0x2c, KeyX: 0x2d, KeyC: 0x2e, KeyV: 0x2f, KeyB: 0x30, KeyN: 0x31,
  KeyM: 0x32, Comma: 0x33, Period: 0x34, Slash: 0x35, Space: 0x39,
};

// The same keys by the characters they type, plain and shifted, for text that comes without a
// key (a phone's keyboard, a paste).
const SCAN_OF_CHAR = new Map();
{
  const rows = [
    ['1234567890-=', '!@#$%^&*()_+', 0x02],
    ['qwertyuiop[]', 'QWERTYUIOP{}', 0x10],
    ["asdfghjkl;'`", 'ASDFGHJKL:"~', 0x1e],
    ['zxcvbnm,./', 'ZXCVBNM<>?', 0x2c],
  ];
  for (const [plain, shifted, first] of rows) {
    for (let i = 0; i < plain.length; i++) {
      SCAN_OF_CHAR.set(plain[i], first + i);
      SCAN_OF_CHAR.set(shifted[i], first + i);
    }
  }
  SCAN_OF_CHAR.set('\\', 0x2b).set('|', 0x2b).set(' ', 0x39);
}

// Keys without a character: [plain, shift, ctrl, alt] words.
const SPECIAL = {
  F1: [0x3b00, 0x5400, 0x5e00, 0x6800], F2: [0x3c00, 0x5500, 0x5f00, 0x6900],
  F3: [0x3d00, 0x5600, 0x6000, 0x6a00], F4: [0x3e00, 0x5700, 0x6100, 0x6b00],
  F5: [0x3f00, 0x5800, 0x6200, 0x6c00], F6: [0x4000, 0x5900, 0x6300, 0x6d00],
  F7: [0x4100, 0x5a00, 0x6400, 0x6e00], F8: [0x4200, 0x5b00, 0x6500, 0x6f00],
  F9: [0x4300, 0x5c00, 0x6600, 0x7000], F10: [0x4400, 0x5d00, 0x6700, 0x7100],
  F11: [0x8500, 0x8700, 0x8900, 0x8b00], F12: [0x8600, 0x8800, 0x8a00, 0x8c00],
  Home: [0x4700, 0x4700, 0x7700, 0x9700], ArrowUp: [0x4800, 0x4800, 0x8d00, 0x9800],
  PageUp: [0x4900, 0x4900, 0x8400, 0x9900], ArrowLeft: [0x4b00, 0x4b00, 0x7300, 0x9b00],
  ArrowRight: [0x4d00, 0x4d00, 0x7400, 0x9d00], End: [0x4f00, 0x4f00, 0x7500, 0x9f00],
  ArrowDown: [0x5000, 0x5000, 0x9100, 0xa000], PageDown: [0x5100, 0x5100, 0x7600, 0xa100],
  Insert: [0x5200, 0x5200, 0x9200, 0xa200], Delete: [0x5300, 0x5300, 0x9300, 0xa300],
  Enter: [0x1c0d, 0x1c0d, 0x1c0a, 0x1c00], Escape: [0x011b, 0x011b, 0x011b, 0x0100],
  Backspace: [0x0e08, 0x0e08, 0x0e7f, 0x0e00], Tab: [0x0f09, 0x0f00, 0x9400, 0xa500],
};

const ALT_DIGIT = { Digit1: 0x78, Digit2: 0x79, Digit3: 0x7a, Digit4: 0x7b, Digit5: 0x7c,
  Digit6: 0x7d, Digit7: 0x7e, Digit8: 0x7f, Digit9: 0x80, Digit0: 0x81, Minus: 0x82, Equal: 0x83 };

// The word of a typed character (one code point), or null when code page 437 has no glyph.
export function wordOfChar(ch, alt = false) {
  const cp = ch.codePointAt(0);
  const scan = SCAN_OF_CHAR.get(ch) ?? 0;
  if (alt) {
    if (ch >= '0' && ch <= '9') return (ch === '0' ? 0x81 : 0x77 + Number(ch)) << 8;
    return scan ? scan << 8 : null;
  }
  if (cp === 0x0d) return 0x1c0d;
  if (cp === 0x1b) return 0x011b;
  if (cp === 0x09) return 0x0f09;
  if (cp === 0x08 || cp === 0x7f) return 0x0e08;
  if (cp >= 0x01 && cp <= 0x1a) {
    const letter = String.fromCharCode(0x60 + cp);
    return (SCAN_OF_CHAR.get(letter) << 8) | cp;
  }
  if (cp < 0x20) return null;
  const byte = byteOfGlyph.get(cp);
  if (byte === undefined) return null;
  return (scan << 8) | byte;
}

// The word of a key press the page takes itself (keys that type no text, and Ctrl or Alt with
// a key), or null for one that types text, which comes to wordOfChar.
export function wordOfKey(e) {
  const special = SPECIAL[e.key] ?? SPECIAL[e.code];
  const variant = e.altKey ? 3 : e.ctrlKey ? 2 : e.shiftKey ? 1 : 0;
  if (special) return special[variant];
  const scan = SCAN[e.code];
  if (e.altKey && !e.ctrlKey) {
    if (ALT_DIGIT[e.code]) return ALT_DIGIT[e.code] << 8;
    return scan ? scan << 8 : null;
  }
  if (e.ctrlKey && !e.altKey && /^Key[A-Z]$/.test(e.code)) {
    return (scan << 8) | (e.code.charCodeAt(3) - 0x40);
  }
  return null;
}
