/*
 * Helpers built on DOS calls: upper-casing by the country's table, file checks, running a child
 * program, and numbers to and from text. ObtainCountryTable has to succeed before characters from
 * 80h up are converted. The country calls and RunProgram share the DOS scratch buffer, so nothing
 * kept there survives them.
 */
#include "runtime/utilities.h"

#include "machine/bios_data_area.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"

namespace runtime {
namespace {

using machine::FarPtr;
using machine::Regs;

constexpr std::size_t kNameLimit = 79;

}  // namespace

Utilities::Utilities(DosCalls& dos, ConsoleFacility& crt) : dos_(dos), crt_(crt) {}

// Two steps: the first call fills in the current country and code page, which must be read before
// the second call reuses the buffer. The second returns an id byte and then a far pointer to the
// upper-case table, hence the offset of 1. A failure at either step leaves table_ as it was.
void Utilities::ObtainCountryTable() {
  machine::Pc& m = dos_.machine();
  if (dos_.MajorVersion() < 3) return;
  const FarPtr buf = dos_.Scratch();
  Regs r;
  r.ax = 0x6501;
  r.bx = 0xFFFF;
  r.dx = 0xFFFF;
  r.cx = 41;
  r.es = buf.seg;
  r.di = buf.off;
  m.intr(0x21, r);
  if (r.carry()) return;
  const uint16_t country = m.mem().read16(buf.plus(3));
  const uint16_t code_page = m.mem().read16(buf.plus(5));
  r = Regs{};
  r.ax = 0x6502;
  r.bx = code_page;
  r.dx = country;
  r.cx = 5;
  r.es = buf.seg;
  r.di = buf.off;
  m.intr(0x21, r);
  if (r.carry()) return;
  table_ = m.mem().read_far(buf.plus(1));
}

uint8_t Utilities::UpCaseChar(uint8_t c) const {
  if (c < 0x61) return c;
  if (c <= 0x7A) return static_cast<uint8_t>(c - 0x20);
  if (c < 0x80 || table_.is_null()) return c;
  // The table opens with a length word and its first entry is for 80h, so 81h is read at offset 3.
  return dos_.machine().mem().read8(table_.plus(static_cast<uint16_t>(2 + c - 0x80)));
}

std::string Utilities::UpCaseText(std::string_view text) const {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
  return out;
}

bool Utilities::FileExists(std::string_view name) {
  FoundFile found;
  // Attribute 27h lets read-only, hidden, system and archive files match, but not directories.
  return dos_.FindFirst(name.substr(0, kNameLimit), 0x27, found) == 0;
}

bool Utilities::DirExists(std::string_view name) {
  FoundFile found;
  return dos_.FindFirst(name.substr(0, kNameLimit), 0x10, found) == 0;
}

bool Utilities::DeleteFile(std::string_view name) {
  return dos_.Delete(name.substr(0, kNameLimit)) == 0;
}

void Utilities::SetMemTop(uint32_t top_linear) {
  machine::Pc& m = dos_.machine();
  const auto seg = static_cast<uint16_t>(top_linear >> 4);
  // DOS counts in paragraphs, so a partly used one is rounded up: a top of 23451h ends the block
  // at segment 2346h. The heap's end moves only if DOS agrees to the new size.
  const uint16_t paragraphs =
      static_cast<uint16_t>(seg + ((top_linear & 0xF) != 0 ? 1 : 0) - machine::memmap::kPspSeg);
  Regs r;
  r.ax.set_h(0x4A);
  r.es = machine::memmap::kPspSeg;
  r.bx = paragraphs;
  m.intr(0x21, r);
  if (!r.carry()) m.heap().set_end(top_linear);
}

// Memory above the heap's used part is given back so that the child has room to load, and the
// vectors are swapped; both are undone whether or not the child started. The result is the DOS
// error if it did not start, otherwise the child's exit code in the low byte and the way it ended
// in the high byte.
uint16_t Utilities::RunProgram(std::string_view program, std::string_view arguments) {
  machine::Pc& m = dos_.machine();
  const uint32_t kept_end = m.heap().end();
  SetMemTop(m.heap().ptr());
  crt_.SwapVectors();

  // The path, the command tail (length, text, CR) and the parameter block.
  const FarPtr data = dos_.Scratch();
  const FarPtr path = data;
  const FarPtr tail = data.plus(0x100);
  const FarPtr block = data.plus(0x200);
  // With its closing zero the path fills at most the 256 bytes before the tail.
  const std::string_view prog = program.substr(0, 255);
  for (std::size_t i = 0; i < prog.size(); ++i) {
    m.mem().write8(path.plus(static_cast<uint16_t>(i)), static_cast<uint8_t>(prog[i]));
  }
  m.mem().write8(path.plus(static_cast<uint16_t>(prog.size())), 0);
  // The length byte, 126 characters and the CR make 128 bytes, the room a PSP has for a command
  // tail. The length does not count the CR.
  const std::string_view args = arguments.substr(0, 126);
  m.mem().write8(tail, static_cast<uint8_t>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    m.mem().write8(tail.plus(static_cast<uint16_t>(1 + i)), static_cast<uint8_t>(args[i]));
  }
  m.mem().write8(tail.plus(static_cast<uint16_t>(1 + args.size())), 0x0D);
  m.mem().write16(block, 0);  // the child gets a copy of this environment
  m.mem().write_far(block.plus(2), tail);
  m.mem().write_far(block.plus(6), FarPtr{});
  m.mem().write_far(block.plus(10), FarPtr{});

  Regs r;
  r.ax = 0x4B00;
  r.ds = path.seg;
  r.dx = path.off;
  r.es = block.seg;
  r.bx = block.off;
  m.intr(0x21, r);
  uint16_t result = 0;
  if (r.carry()) {
    result = r.ax;
  } else {
    Regs code;
    code.ax.set_h(0x4D);
    m.intr(0x21, code);
    result = code.ax;
  }

  crt_.SwapVectors();
  SetMemTop(kept_end);
  return result;
}

// Accepts leading blanks, one sign, then decimal digits or "$" and hex digits; anything else, a
// trailing blank included, gives no value. Hex may use all 32 bits, so "$FFFFFFFF" is -1.
std::optional<int32_t> ValNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    const auto bits = static_cast<uint32_t>(value);
    return static_cast<int32_t>(negative ? 0U - bits : bits);
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps value from overflowing. The limit is one above the largest
    // positive number so that "-2147483648" passes; the same digits without the minus are refused
    // below.
    if (value > 2147483648ULL) return std::nullopt;
  }
  if (!negative && value > 2147483647ULL) return std::nullopt;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                  : static_cast<int32_t>(value);
}

std::string NumText(int32_t value) {
  return std::to_string(value);
}

// The width is a minimum: 7 at width 3 gives "007", and 1234 stays whole.
std::string ZeroPadNum(int32_t value, uint8_t width) {
  std::string s = NumText(value);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

}  // namespace runtime
