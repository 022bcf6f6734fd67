/*
 * Wraps the DOS services of interrupt 21h for files, searches, the environment and interrupt
 * vectors. DOS takes segment and offset addresses, so paths and data are copied through fixed
 * buffers in the program data segment. The path buffer is shared, so its contents last only until
 * the next call that uses it. File and search calls test the carry flag and hand back the code in
 * AX as the error, with 0 for success.
 */
#include "runtime/dos_calls.h"

#include <algorithm>

#include "machine/bios_data_area.h"
#include "machine/pc.h"
#include "runtime/program_data.h"

namespace runtime {
namespace {

using machine::FarPtr;
using machine::Regs;

using program_data::kIoBuffer;
using program_data::kIoBufferSize;
using program_data::kPathBuffer;
using program_data::kSearchDta;

}  // namespace

DosCalls::DosCalls(machine::Pc& m) : m_(m) {}

FarPtr DosCalls::Scratch() const {
  return FarPtr{machine::memmap::kProgramDataSeg, kIoBuffer};
}

FarPtr DosCalls::PutAsciiz(std::string_view text, uint16_t offset) {
  const FarPtr at{machine::memmap::kProgramDataSeg, offset};
  // Longer text is cut to 255 bytes without notice, so with the closing zero at most 256 bytes are
  // written.
  const std::size_t n = std::min<std::size_t>(text.size(), 255);
  for (std::size_t i = 0; i < n; ++i) {
    m_.mem().write8(at.plus(static_cast<uint16_t>(i)), static_cast<uint8_t>(text[i]));
  }
  m_.mem().write8(at.plus(static_cast<uint16_t>(n)), 0);
  return at;
}

namespace {

// Reads the record DOS fills after a successful search. The size is two words, low one first, and
// the name ends at its zero or after 13 bytes.
FoundFile read_dta(const machine::Memory& mem, FarPtr dta) {
  FoundFile f;
  f.attr = mem.read8(dta.plus(21));
  f.time = mem.read16(dta.plus(22));
  f.date = mem.read16(dta.plus(24));
  f.size = static_cast<uint32_t>(mem.read16(dta.plus(26)) | (mem.read16(dta.plus(28)) << 16));
  for (uint16_t i = 0; i < 13; ++i) {
    const uint8_t c = mem.read8(dta.plus(static_cast<uint16_t>(30 + i)));
    if (c == 0) break;
    f.name.push_back(static_cast<char>(c));
  }
  return f;
}

}  // namespace

// Both search calls set the transfer address again, so one set elsewhere in between does no harm.
// DOS also keeps the state of the search in this area, so starting a second search ends the chance
// to continue the first.
FarPtr DosCalls::UseSearchDta() {
  const FarPtr dta{machine::memmap::kProgramDataSeg, kSearchDta};
  Regs r;
  r.ax.set_h(0x1A);
  r.ds = dta.seg;
  r.dx = dta.off;
  m_.intr(0x21, r);
  return dta;
}

// On failure, which includes finding no match, the code is returned and found keeps its old value.
uint16_t DosCalls::FindFirst(std::string_view pattern, uint16_t attr, FoundFile& found) {
  const FarPtr dta = UseSearchDta();
  const FarPtr path = PutAsciiz(pattern, kPathBuffer);
  Regs r;
  r.ax.set_h(0x4E);
  r.cx = attr;
  r.ds = path.seg;
  r.dx = path.off;
  m_.intr(0x21, r);
  if (r.carry()) return r.ax;
  found = read_dta(m_.mem(), dta);
  return 0;
}

// Continues the search whose state is in the search area, so a successful FindFirst must come
// before it.
uint16_t DosCalls::FindNext(FoundFile& found) {
  const FarPtr dta = UseSearchDta();
  Regs r;
  r.ax.set_h(0x4F);
  m_.intr(0x21, r);
  if (r.carry()) return r.ax;
  found = read_dta(m_.mem(), dta);
  return 0;
}

DosResult DosCalls::Open(std::string_view path, uint8_t access) {
  const FarPtr p = PutAsciiz(path, kPathBuffer);
  Regs r;
  r.ax.set_h(0x3D);
  r.ax.set_l(access);
  r.ds = p.seg;
  r.dx = p.off;
  m_.intr(0x21, r);
  // The first field carries the handle and the second the error; on failure the handle is 0, so
  // the error has to be tested rather than the handle.
  return r.carry() ? DosResult{0, r.ax} : DosResult{r.ax, 0};
}

// An existing file of that name is emptied. The 0 in CX asks for a file with no special
// attributes.
DosResult DosCalls::Create(std::string_view path) {
  const FarPtr p = PutAsciiz(path, kPathBuffer);
  Regs r;
  r.ax.set_h(0x3C);
  r.cx = 0;
  r.ds = p.seg;
  r.dx = p.off;
  m_.intr(0x21, r);
  return r.carry() ? DosResult{0, r.ax} : DosResult{r.ax, 0};
}

DosResult DosCalls::CreateTemp(std::string_view folder, std::string& path) {
  // DOS writes the name and its NUL behind the folder, in the same buffer.
  constexpr std::size_t kNameRoom = 9;
  constexpr uint16_t kPathNotFound = 3;
  // Folders of up to 246 bytes pass. A longer one is refused before DOS is called, which also
  // keeps PutAsciiz from cutting it to a different folder.
  if (folder.size() > 255 - kNameRoom) return DosResult{0, kPathNotFound};
  const FarPtr p = PutAsciiz(folder, kPathBuffer);
  Regs r;
  r.ax.set_h(0x5A);
  r.cx = 0;
  r.ds = p.seg;
  r.dx = p.off;
  m_.intr(0x21, r);
  if (r.carry()) return DosResult{0, r.ax};
  path.clear();
  // The buffer now holds folder and name together, so the whole path is read back; the caller's
  // string is changed only on success.
  for (uint16_t i = 0; i < 255; ++i) {
    const uint8_t c = m_.mem().read8(p.plus(i));
    if (c == 0) break;
    path.push_back(static_cast<char>(c));
  }
  return DosResult{r.ax, 0};
}

// Reads in chunks no larger than the I/O buffer and copies each one out before the next overwrites
// it. The count in the result has 16 bits. An empty span makes no DOS call.
DosResult DosCalls::Read(uint16_t handle, std::span<uint8_t> into) {
  std::size_t total = 0;
  while (total < into.size()) {
    const auto chunk = static_cast<uint16_t>(std::min(into.size() - total, kIoBufferSize));
    Regs r;
    r.ax.set_h(0x3F);
    r.bx = handle;
    r.cx = chunk;
    r.ds = machine::memmap::kProgramDataSeg;
    r.dx = kIoBuffer;
    m_.intr(0x21, r);
    // The bytes of earlier chunks are already in the caller's span, so their count goes back with
    // the error.
    if (r.carry()) return DosResult{static_cast<uint16_t>(total), r.ax};
    const auto got = m_.mem().span(Scratch(), r.ax);
    std::copy(got.begin(), got.end(), into.begin() + static_cast<std::ptrdiff_t>(total));
    total += r.ax;
    // A short chunk means the end of the file. If the file ends exactly on a chunk, the next read
    // brings 0 bytes and stops here too.
    if (r.ax < chunk) break;
  }
  return DosResult{static_cast<uint16_t>(total), 0};
}

DosResult DosCalls::Write(uint16_t handle, std::span<const uint8_t> bytes) {
  std::size_t total = 0;
  // The body runs at least once, so an empty span still reaches DOS as a write of 0 bytes, which
  // sets the file's length to the current position.
  do {
    const auto chunk = static_cast<uint16_t>(std::min(bytes.size() - total, kIoBufferSize));
    auto buf = m_.mem().span(Scratch(), chunk);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(total), chunk, buf.begin());
    Regs r;
    r.ax.set_h(0x40);
    r.bx = handle;
    r.cx = chunk;
    r.ds = machine::memmap::kProgramDataSeg;
    r.dx = kIoBuffer;
    m_.intr(0x21, r);
    if (r.carry()) return DosResult{static_cast<uint16_t>(total), r.ax};
    total += r.ax;
    // DOS reports a full disk as a short count without the carry flag. The error is then 0, so a
    // caller has to compare the count with what it asked for.
    if (r.ax < chunk) break;
  } while (total < bytes.size());
  return DosResult{static_cast<uint16_t>(total), 0};
}

DosResult DosCalls::Seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position) {
  Regs r;
  r.ax.set_h(0x42);
  r.ax.set_l(whence);
  r.bx = handle;
  // The signed offset travels as two words: -2 becomes 0xFFFF in CX and 0xFFFE in DX.
  const auto u = static_cast<uint32_t>(offset);
  r.cx = static_cast<uint16_t>(u >> 16);
  r.dx = static_cast<uint16_t>(u & 0xFFFF);
  m_.intr(0x21, r);
  if (r.carry()) return DosResult{0, r.ax};
  // The result itself has room for just the low word of the new position, so files past 64 KiB
  // need this pointer; null means the caller does not want it.
  if (position != nullptr) *position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return DosResult{r.ax, 0};
}

uint16_t DosCalls::Close(uint16_t handle) {
  Regs r;
  r.ax.set_h(0x3E);
  r.bx = handle;
  m_.intr(0x21, r);
  return r.carry() ? static_cast<uint16_t>(r.ax) : uint16_t{0};
}

uint16_t DosCalls::Delete(std::string_view path) {
  const FarPtr p = PutAsciiz(path, kPathBuffer);
  Regs r;
  r.ax.set_h(0x41);
  r.ds = p.seg;
  r.dx = p.off;
  m_.intr(0x21, r);
  return r.carry() ? static_cast<uint16_t>(r.ax) : uint16_t{0};
}

std::optional<std::string> DosCalls::GetEnv(std::string_view name) const {
  const machine::Memory& mem = m_.mem();
  // The word at 2Ch of the program's prefix is the environment's segment. It holds NAME=value
  // strings, each ended by a zero, with an empty string after the last.
  const uint16_t env = mem.read16(FarPtr{machine::memmap::kPspSeg, 0x2C});
  uint16_t at = 0;
  while (at < 0x8000 && mem.read8(FarPtr{env, at}) != 0) {
    std::string var;
    for (uint8_t c = 0; (c = mem.read8(FarPtr{env, at})) != 0; ++at) {
      var.push_back(static_cast<char>(c));
    }
    ++at;
    // The equals sign must stand right behind the name, so PAT does not match PATH=C:\DOS, while
    // PATH yields C:\DOS. Case matters in the comparison.
    if (var.size() > name.size() && var[name.size()] == '=' &&
        std::string_view(var).substr(0, name.size()) == name) {
      return var.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string DosCalls::ProgramPath() const {
  const machine::Memory& mem = m_.mem();
  const uint16_t env = mem.read16(FarPtr{machine::memmap::kPspSeg, 0x2C});
  uint16_t at = 0;
  // A single zero only separates two variables, so both bytes are tested.
  while (at < 0x8000 && (mem.read8(FarPtr{env, at}) != 0 ||
                         mem.read8(FarPtr{env, static_cast<uint16_t>(at + 1)}) != 0)) {
    ++at;
  }
  // at is on the first of the two zeros that end the variables; a count word follows.
  at = static_cast<uint16_t>(at + 2);
  // A count of 0 means no path follows, and the result is empty.
  if (mem.read16(FarPtr{env, at}) == 0) return {};
  at = static_cast<uint16_t>(at + 2);
  std::string path;
  for (uint8_t c = 0; (c = mem.read8(FarPtr{env, at})) != 0 && path.size() < 255; ++at) {
    path.push_back(static_cast<char>(c));
  }
  return path;
}

FarPtr DosCalls::GetVector(uint8_t n) {
  Regs r;
  r.ax.set_h(0x35);
  r.ax.set_l(n);
  m_.intr(0x21, r);
  return FarPtr{r.es, r.bx};
}

void DosCalls::SetVector(uint8_t n, FarPtr target) {
  Regs r;
  r.ax.set_h(0x25);
  r.ax.set_l(n);
  r.ds = target.seg;
  r.dx = target.off;
  m_.intr(0x21, r);
}

// DOS gives the major number in AL and the minor in AH; the minor is dropped.
uint8_t DosCalls::MajorVersion() {
  Regs r;
  r.ax = 0x3001;
  m_.intr(0x21, r);
  return r.ax.l();
}

std::string DosCalls::CurrentDirectory() {
  Regs r;
  r.ax.set_h(0x19);
  m_.intr(0x21, r);
  // Drives count from 0 here, so 2 becomes C.
  const auto drive = static_cast<char>('A' + r.ax.l());
  const FarPtr buf{machine::memmap::kProgramDataSeg, kPathBuffer};
  r = Regs{};
  r.ax.set_h(0x47);
  // In this call 0 means the current drive, the same one whose letter was just fetched.
  r.dx.set_l(0);
  r.ds = buf.seg;
  r.si = buf.off;
  m_.intr(0x21, r);
  std::string dir{drive, ':', '\\'};
  // On failure the drive's root is returned, so the caller cannot tell the two cases apart.
  if (r.carry()) return dir;
  for (uint16_t i = 0; i < 64; ++i) {
    const uint8_t c = m_.mem().read8(buf.plus(i));
    if (c == 0) break;
    dir.push_back(static_cast<char>(c));
  }
  return dir;
}

}  // namespace runtime
