// The terminal key decoder: what xterm, the linux console and vt220 terminals send, as the PC
// key words the BIOS would put in its ring.

#include "machine/host/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace machine::host {
namespace {

// Ctrl-Break is told apart by the event's kind, not its code, so decode() folds it into this word
// to let one vector hold both. No expected key word in the tables may be FFFFh.
constexpr uint16_t kBreak = 0xFFFF;  // stands for a Ctrl-Break event in the table

// Runs the bytes through a fresh decoder with no pause between them, so ESC followed by 'a' counts
// as Alt-A. then_timeout plays the silence after the last byte, which settles whatever is still
// held.
std::vector<uint16_t> decode(const std::string& bytes, bool then_timeout) {
  TerminalKeyDecoder d;
  std::vector<uint16_t> keys;
  const auto drain = [&] {
    // A byte may finish no key at all, so events are taken until next() has none left.
    while (auto k = d.next()) {
      keys.push_back(k->kind == KeyEvent::Kind::CtrlBreak ? kBreak : k->code);
    }
  };
  for (const char c : bytes) {
    d.feed(static_cast<uint8_t>(c));
    drain();
  }
  // Expiry comes after the last byte's keys are drained, and the second drain picks up what it
  // releases.
  if (then_timeout && d.holding()) d.expire();
  drain();
  return keys;
}

// Expected words carry the scan code in the high byte and the character in the low one: 'a' is
// 1E61h, Alt-A keeps the scan code as 1E00h, and an accented letter has scan code 0, as in 0082h.
TEST(TerminalKeys, SequencesBecomePcKeyWords) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint16_t> keys;
  };
  // Literals are split after "\x1b" where a hex digit follows, since the escape would otherwise
  // swallow it. The Ctrl-@ case passes a length because its NUL would end the string.
  const std::vector<Case> cases{
      // xterm, normal and application cursor modes
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
      {"xterm F5-F12",
       "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {0x3F00, 0x4000, 0x4400, 0x8500, 0x8600}},
      {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"application arrows", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"xterm Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
      {"Ctrl arrows and PgUp",
       "\x1b[1;5A\x1b[1;5D\x1b[1;5C\x1b[5;5~",
       {0x8D00, 0x7300, 0x7400, 0x8400}},
      {"Alt arrow, Shift arrow", "\x1b[1;3B\x1b[1;2A", {0xA000, 0x4800}},
      {"Shift, Ctrl, Alt F1", "\x1b[1;2P\x1bO5P\x1b[1;3P", {0x5400, 0x5E00, 0x6800}},
      {"Shift F10, Ctrl F12", "\x1b[21;2~\x1b[24;5~", {0x5D00, 0x8A00}},
      {"Shift-Tab", "\x1b[Z", {0x0F00}},
      // vt220 and rxvt
      {"vt220 F1-F5",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"vt220 Find Select", "\x1b[1~\x1b[4~", {0x4700, 0x4F00}},
      {"rxvt Home End", "\x1b[7~\x1b[8~", {0x4700, 0x4F00}},
      // the linux console
      {"linux F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"keypad application mode", "\x1bOM\x1bOp\x1bOk", {0x1C0D, 0x0B30, 0x0D2B}},
      // single bytes
      {"Enter, Ctrl-Enter, Tab", "\r\n\t", {0x1C0D, 0x1C0A, 0x0F09}},
      {"Backspace as DEL and BS", "\x7f\x08", {0x0E08, 0x0E08}},
      {"Ctrl letters", "\x01\x1a\x11", {0x1E01, 0x2C1A, 0x1011}},
      {"Ctrl-C is Ctrl-Break", "a\x03", {0x1E61, kBreak}},
      {"Ctrl-@ and Ctrl-]", std::string("\0\x1d", 2), {0x0300, 0x1B1D}},
      {"plain characters", "aZ 1", {0x1E61, 0x2C5A, 0x3920, 0x0231}},
      // Alt as ESC + key
      {"Alt letters",
       "\x1b"
       "a\x1b"
       "X",
       {0x1E00, 0x2D00}},
      {"Alt digits, minus",
       "\x1b"
       "1\x1b"
       "0\x1b-",
       {0x7800, 0x8100, 0x8200}},
      {"Alt Backspace", "\x1b\x7f", {0x0E00}},
      // UTF-8 for code page 437 characters
      {"accents and box glyphs", "\xc3\xa9\xe2\x96\x91\xe2\x95\x94", {0x0082, 0x00B0, 0x00C9}},
      {"a character outside the code page",
       "\xe2\x82\xac"
       "a",
       {0x1E61}},
      {"a broken UTF-8 character",
       "\xc3"
       "a",
       {0x1E61}},
      // dropped whole
      {"unknown and private sequences", "\x1b[99~\x1b[?1;2c\x1b[200~x\x1b[201~", {0x2D78}},
      {"focus and mouse reports", "\x1b[I\x1b[<0;10;5M", {}},
  };
  // With the timeout played, a dropped sequence that left a prefix held could show up as an extra
  // word.
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes, true), c.keys) << c.what;
  }
}

// An ESC byte may be the Esc key, an Alt prefix or the start of a sequence; until more bytes come,
// only the timeout can decide.
TEST(TerminalKeys, EscAndPrefixesWaitForTheTimeout) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint16_t> before_timeout;
    // The whole list, not just what the timeout adds: Esc Esc gives one 011Bh at once and two in
    // the end.
    std::vector<uint16_t> after_timeout;
  };
  const std::vector<Case> cases{
      {"lone Esc", "\x1b", {}, {0x011B}},
      {"Esc Esc", "\x1b\x1b", {0x011B}, {0x011B, 0x011B}},
      {"Esc then F1", "\x1b\x1bOP", {0x011B, 0x3B00}, {0x011B, 0x3B00}},
      {"Alt-[ is ESC [ alone", "\x1b[", {}, {0x1A00}},
      {"Alt-O is ESC O alone", "\x1bO", {}, {0x1800}},
      {"an unfinished sequence is dropped", "\x1b[1;5", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes, false), c.before_timeout) << c.what;
    EXPECT_EQ(decode(c.bytes, true), c.after_timeout) << c.what;
  }
  // After a timeout the decoder starts afresh.
  TerminalKeyDecoder d;
  // Nothing is taken between expire() and the next feed, so the Esc key must stay queued. Were the
  // ESC still pending, '[' would extend it and holding() would be true.
  d.feed(0x1B);
  d.expire();
  d.feed('[');
  // holding() is false although two keys are queued: it tells of undecided bytes, not of waiting
  // events.
  EXPECT_FALSE(d.holding());
  EXPECT_EQ(d.next()->code, 0x011B);
  EXPECT_EQ(d.next()->code, 0x1A5B);
}

}  // namespace
}  // namespace machine::host
