// The line editor: typing, the cursor keys in all three forms, masking, case rules, digits,
// word wrap and presets; the field on both screens.

#include "term/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door_io_fixture.h"
#include "machine/scan_codes.h"

namespace term {
namespace {

using machine::Micros;
using rig::CallerOn;
using rig::DoorIo;
namespace key = machine::key;

// One key as it arrives: typed locally (a text, or one key word) or bytes from the caller.
struct In {
  // Edit looks at remote first, then at local_key, and types the text only if neither is set.
  std::string text;
  // 0 means that there is no key word.
  uint16_t local_key = 0;
  bool remote = false;
};
In Typed(std::string text) {
  return In{std::move(text)};
}
In Local(uint16_t k) {
  return In{{}, k};
}
In Remote(std::string bytes) {
  return In{std::move(bytes), 0, true};
}
const In kCtrlY = Typed("\x19");
const In kBackspace = Local(key::kBackspace);

// The defaults give a visible field of 10 characters with no rule on what is typed; a case changes
// only the option it is about.
struct Options {
  uint8_t max = 10;
  bool capitalise = false, show = true, upper = false, digits = false, wrap = false;
  std::string preset;
};

// What one edit leaves behind: the text returned by EditLine, the characters still queued in
// PendingInput, and the bytes the caller received.
struct Outcome {
  std::string result, pending, sent;
};

// Scripts all keys in advance, adds an Enter, and then runs EditLine once with a remote ANSI
// caller. It also compares the local field with the result, so each case that goes through here
// without word wrap checks the screen too.
Outcome Edit(const std::vector<In>& keys, const Options& o = {}) {
  DoorIo io(CallerOn::FossilLine);
  Micros at{10'000};
  for (const In& k : keys) {
    if (k.remote) {
      io.line().add_bytes(at, k.text);
    } else if (k.local_key != 0) {
      io.t().key_at(at, k.local_key);
    } else {
      io.t().type_at(at, k.text);
    }
    // Keys lie 10 ms apart to keep their order: at the same moment a local key would be taken
    // before a byte from the port.
    at += Micros{10'000};
  }
  io.t().key_at(at, key::kEnter);
  Outcome out;
  io.Run(caller::EmulationKind::Ansi, [&] {
    // Word wrap is a setting of the editor and not an argument of EditLine, so it has to be set
    // before the call.
    io.editor.EditorWordWrap = o.wrap;
    out.result = io.editor.EditLine(o.max, o.capitalise, o.show, o.upper, o.digits, o.preset);
    out.pending = io.in.PendingInput;
  });
  out.sent = io.Sent();
  // The local field shows what the caller's screen shows.
  std::string shown = out.result;
  // A masked field shows one dot for each character. The trailing blanks are cut next because
  // row_text returns the row without them.
  if (!o.show) shown.assign(out.result.size(), '.');
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  if (!o.wrap) {
    EXPECT_EQ(io.t().row_text(1), shown) << "local field";
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<In> keys;
  std::string result;
  Options options = {};
};

TEST(LineEditor, Results) {
  const In home = Local(key::kHome), left = Local(key::kLeft);
  Options five;
  five.max = 5;
  Options masked;
  masked.show = false;
  Options digits;
  digits.digits = true;
  Options capitalise;
  capitalise.capitalise = true;
  Options upper;
  upper.upper = true;
  Options preset;
  preset.preset = "ab";
  Options three;
  three.max = 3;
  // Typing inserts until Ins switches to overwriting, which also works in a full field because the
  // text grows no longer. Unknown sequences are swallowed whole, so none of their bytes end up in
  // the text. The AVATAR key that contains a zero byte needs an explicit length, since the literal
  // would otherwise end there.
  const std::vector<Case> cases{
      {"typed to the end", {Typed("abc")}, "abc"},
      {"field full", {Typed("abcdef")}, "abcde", five},
      {"insert at home", {Typed("abc"), home, Typed("X")}, "Xabc"},
      {"overwrite at home", {Local(key::kIns), Typed("abc"), home, Typed("X")}, "Xbc"},
      {"overwrite in a full field",
       {Typed("abc"), Local(key::kIns), left, Typed("X")},
       "abX",
       three},
      {"local left", {Typed("abc"), left, Typed("X")}, "abXc"},
      {"local right", {Typed("abc"), home, Local(key::kRight), Typed("X")}, "aXbc"},
      {"local end", {Typed("abc"), home, Local(key::kEnd), Typed("X")}, "abcX"},
      {"local del", {Typed("abc"), home, Local(key::kDel)}, "bc"},
      {"ansi left", {Typed("abc"), Remote("\x1b[D"), Typed("X")}, "abXc"},
      {"ansi right", {Typed("abc"), Remote("\x1b[H"), Remote("\x1b[C"), Typed("X")}, "aXbc"},
      {"ansi home", {Typed("abc"), Remote("\x1b[H"), Typed("X")}, "Xabc"},
      {"ansi end", {Typed("abc"), home, Remote("\x1b[K"), Typed("X")}, "abcX"},
      {"ansi ins", {Remote("\x16\x09"), Typed("abc"), home, Typed("X")}, "Xbc"},
      {"a caller's DEL is backspace", {Typed("abc"), left, left, Remote("\x7f")}, "bc"},
      {"avatar left", {Typed("abc"), Remote("\x16\x05"), Typed("X")}, "abXc"},
      {"avatar right", {Typed("abc"), home, Remote("\x16\x06"), Typed("X")}, "aXbc"},
      {"avatar home before end",
       {Typed("abc"), Remote(std::string("\x16\x00", 2)), Typed("X")},
       "Xabc"},
      {"avatar ins", {Remote("\x16\x09"), Typed("abc"), home, Typed("X")}, "Xbc"},
      {"unknown sequence ignored",
       {Typed("ab"), Remote("\x1b[A"), Remote("\x16\x0a"), Typed("c")},
       "abc"},
      {"backspace at the end", {Typed("abc"), kBackspace}, "ab"},
      {"backspace inside", {Typed("abc"), left, kBackspace}, "ac"},
      {"backspace at the start", {Typed("abc"), home, kBackspace}, "abc"},
      {"ctrl-y", {Typed("abc"), left, kCtrlY, Typed("x")}, "x"},
      {"control keys ignored", {Typed("a\x01\x02\tb")}, "ab"},
      {"masked", {Typed("abc")}, "abc", masked},
      {"masked insert", {Typed("abc"), home, Typed("X")}, "Xabc", masked},
      {"digits only", {Typed("12a-3")}, "12-3", digits},
      {"digits keep cursor keys", {Typed("12"), left, Typed("+")}, "1+2", digits},
      {"capitalise words", {Typed("john smith")}, "John Smith", capitalise},
      {"upper case", {Typed("abc")}, "ABC", upper},
      {"preset edited", {kBackspace, Typed("x")}, "ax", preset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Edit(c.keys, c.options).result, c.result);
  }
}

// What the caller receives, in ANSI, for the editing steps.
TEST(LineEditor, CallerBytes) {
  const In home = Local(key::kHome), left = Local(key::kLeft);
  Options five;
  five.max = 5;
  Options masked;
  masked.show = false;
  Options preset;
  preset.preset = "ab";
  struct Sent {
    const char* name;
    std::vector<In> keys;
    std::string sent;
    Options options = {};
  };
  // A change inside the line rewrites the rest and steps back. Inserting X before abc sends Xabc
  // and goes 3 left, so the cursor stands after the X. Deletion adds a blank to cover the old last
  // character: bc and a blank, then 3 left. A character refused by a full field costs only a bell,
  // and erasing in an empty field sends nothing.
  const std::vector<Sent> cases{
      {"full field rings once", {Typed("abcdef")}, "abcde\a\r\n", five},
      {"insert", {Typed("abc"), home, Typed("X")}, "abc\x1b[3DXabc\x1b[3D\r\n"},
      {"del", {Typed("abc"), home, Local(key::kDel)}, "abc\x1b[3Dbc \x1b[3D\r\n"},
      {"backspace inside", {Typed("abc"), left, kBackspace}, "abc\x1b[1D\x1b[1Dc \x1b[2D\r\n"},
      {"backspace at the end", {Typed("ab"), kBackspace}, "ab\b \x1b[1D\r\n"},
      {"ctrl-y", {Typed("abc"), kCtrlY}, "abc\x1b[3D   \x1b[3D\r\n"},
      {"nothing to erase", {kBackspace, kCtrlY}, "\r\n"},
      {"masked", {Typed("abc")}, "...\r\n", masked},
      {"masked insert", {Typed("ab"), home, Typed("X")}, "..\x1b[2D...\x1b[2D\r\n", masked},
      {"preset as typed", {kBackspace}, "ab\b \x1b[1D\r\n", preset},
  };
  for (const Sent& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Edit(c.keys, c.options).sent, c.sent);
  }
}

TEST(LineEditor, WordWrapCarriesTheLastWordIntoTheNextInput) {
  Options wrap;
  wrap.max = 5;
  wrap.wrap = true;
  // The e no longer fits after "ab cd". The unfinished word is wiped from the screen with two
  // backspace steps, and cd and e together go to PendingInput. The blank stays in the result, and
  // the input ends without Enter.
  const Outcome o = Edit({Typed("ab cde")}, wrap);
  EXPECT_EQ(o.result, "ab ");
  EXPECT_EQ(o.pending, "cde");
  EXPECT_EQ(o.sent, "ab cd\b \x1b[1D\b \x1b[1D\r\n");

  // With no blank to break at, the full field is returned as it is and only the sixth character is
  // carried over.
  const Outcome no_blank = Edit({Typed("abcdef")}, wrap);
  EXPECT_EQ(no_blank.result, "abcde");
  EXPECT_EQ(no_blank.pending, "f");
}

TEST(LineEditor, NextInputTakesTheCarriedWordFirst) {
  DoorIo io(CallerOn::FossilLine);
  // No Enter follows this text: the first InputLine ends by wrapping, and the \r typed later ends
  // the second.
  io.t().type_at(Micros{10'000}, "ab cde");
  io.t().type_at(Micros{20'000}, "f\r");
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.editor.EditorWordWrap = true;
    EXPECT_EQ(io.editor.InputLine("", 5), "ab ");
    io.editor.EditorWordWrap = false;
    // The carried cde is read before the newly typed f, which makes four characters in a field of
    // five.
    EXPECT_EQ(io.editor.InputLine("", 5), "cdef");
  });
}

TEST(LineEditor, FillCharacterAndNoNewLine) {
  DoorIo io(CallerOn::FossilLine);
  io.t().type_at(Micros{10'000}, "ab\b\r");
  io.Run(caller::EmulationKind::Ansi, [&] {
    // Erased positions are filled with this character instead of a blank, so after the backspace
    // it stands behind the a on both screens.
    io.editor.EditorFillChar = 0xFA;
    // Enter then ends the input without sending a line end, which is why the bytes below stop at
    // the cursor step.
    io.editor.EditorNewLine = false;
    EXPECT_EQ(io.editor.InputLine("", 10), "a");
  });
  EXPECT_EQ(io.Sent(), "ab\b\xfa\x1b[1D");
  EXPECT_EQ(io.t().row_text(1), "a\xfa");
}

}  // namespace
}  // namespace term
