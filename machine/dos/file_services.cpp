// The file functions of int 21h: registers and memory in, DosFiles does the work.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "machine/dos/dos_errors.h"
#include "machine/dos/dos_files.h"
#include "machine/machine.h"

namespace machine::dos {
namespace {

// The DTA of a directory search. DOS keeps its search state in the first 21 bytes; here they
// hold the drive, the pattern in directory form, the search attributes and the search id.
namespace dta {
inline constexpr uint16_t kDrive = 0;        // byte, 1 = A:
inline constexpr uint16_t kPattern = 1;      // 11 bytes
inline constexpr uint16_t kSearchAttr = 12;  // byte
inline constexpr uint16_t kSearchId = 13;    // dword
inline constexpr uint16_t kReserved = 21;
inline constexpr uint16_t kAttributes = 21;  // byte
inline constexpr uint16_t kTime = 22;        // word
inline constexpr uint16_t kDate = 24;        // word
inline constexpr uint16_t kSize = 26;        // dword
inline constexpr uint16_t kName = 30;        // 13 bytes, ASCIIZ
inline constexpr uint16_t kNameBytes = 13;
}  // namespace dta

constexpr std::size_t kPathLimit = 128;
constexpr uint16_t kCurrentDirectoryBytes = 64;

void fail(Regs& r, uint16_t code) {
  r.ax = code;
  r.set_carry(true);
}

void succeed(Regs& r) {
  r.set_carry(false);
}

// Sets carry and AX when code is an error; clears carry otherwise.
bool check(Regs& r, uint16_t code) {
  if (code != 0) {
    fail(r, code);
    return false;
  }
  succeed(r);
  return true;
}

std::string read_asciiz(const Memory& mem, FarPtr p) {
  std::string s;
  for (std::size_t i = 0; i < kPathLimit; ++i) {
    const uint8_t c = mem.read8(p.plus(static_cast<uint16_t>(i)));
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

void write32(Memory& mem, FarPtr p, uint32_t v) {
  mem.write16(p, static_cast<uint16_t>(v & 0xFFFF));
  mem.write16(p.plus(2), static_cast<uint16_t>(v >> 16));
}

uint32_t read32(const Memory& mem, FarPtr p) {
  return static_cast<uint32_t>(mem.read16(p)) |
         (static_cast<uint32_t>(mem.read16(p.plus(2))) << 16);
}

void write_found(Memory& mem, FarPtr at, const DosFiles::FindResult& found) {
  const DosFiles::FoundEntry& e = found.entry;
  write32(mem, at.plus(dta::kSearchId), found.search_id);
  mem.write8(at.plus(dta::kAttributes), e.attributes);
  mem.write16(at.plus(dta::kTime), e.time);
  mem.write16(at.plus(dta::kDate), e.date);
  write32(mem, at.plus(dta::kSize), e.size);
  for (uint16_t i = 0; i < dta::kNameBytes; ++i) {
    const uint8_t c = i < e.name.size() ? static_cast<uint8_t>(e.name[i]) : 0;
    mem.write8(at.plus(static_cast<uint16_t>(dta::kName + i)), c);
  }
}

void write_search_state(Memory& mem, FarPtr at, const DosFiles& files, const std::string& pattern,
                        uint16_t attributes) {
  for (uint16_t i = 0; i < dta::kReserved; ++i) mem.write8(at.plus(i), 0);
  uint8_t drive = files.current_drive();
  if (pattern.size() >= 2 && pattern[1] == ':') {
    drive = static_cast<uint8_t>((static_cast<uint8_t>(pattern[0]) | 0x20) - 'a');
  }
  mem.write8(at.plus(dta::kDrive), static_cast<uint8_t>(drive + 1));
  std::string last = pattern;
  if (const auto cut = last.find_last_of("\\/:"); cut != std::string::npos) last.erase(0, cut + 1);
  const auto form = directory_form(last);
  for (std::size_t i = 0; i < form.size(); ++i) {
    mem.write8(at.plus(static_cast<uint16_t>(dta::kPattern + i)), static_cast<uint8_t>(form.at(i)));
  }
  mem.write8(at.plus(dta::kSearchAttr), static_cast<uint8_t>(attributes));
}

// 0Eh: selects drive DL; AL the number of drive letters.
void select_drive(Machine& m, Regs& r) {
  DosFiles& f = m.dos_files();
  f.select_drive(r.dx.l());
  r.ax.set_l(f.drive_letters());
}

// 19h: the current drive in AL, 0 = A:.
void get_current_drive(Machine& m, Regs& r) {
  r.ax.set_l(m.dos_files().current_drive());
}

// 1Ah: the DTA becomes DS:DX.
void set_dta(Machine& m, Regs& r) {
  m.dos_files().set_dta(FarPtr{r.ds, r.dx});
}

// 2Fh: the DTA into ES:BX.
void get_dta(Machine& m, Regs& r) {
  const FarPtr dta = m.dos_files().dta();
  r.es = dta.seg;
  r.bx = dta.off;
}

// 3Bh: the current directory becomes DS:DX.
void change_directory(Machine& m, Regs& r) {
  check(r, m.dos_files().change_directory(read_asciiz(m.mem(), FarPtr{r.ds, r.dx})));
}

// 3Ch: creates DS:DX with the attributes CX; the handle in AX.
void create_file(Machine& m, Regs& r) {
  const auto h = m.dos_files().create(read_asciiz(m.mem(), FarPtr{r.ds, r.dx}), r.cx);
  if (check(r, h.error)) r.ax = h.handle;
}

// 3Dh: opens DS:DX in the access mode of AL; the handle in AX.
void open_file(Machine& m, Regs& r) {
  const auto h = m.dos_files().open(read_asciiz(m.mem(), FarPtr{r.ds, r.dx}),
                                    static_cast<uint8_t>(r.ax.l() & 0x07));
  if (check(r, h.error)) r.ax = h.handle;
}

// 3Eh: closes handle BX.
void close_file(Machine& m, Regs& r) {
  check(r, m.dos_files().close(r.bx));
}

// 3Fh: reads CX bytes from handle BX into DS:DX; the count read in AX.
void read_file(Machine& m, Regs& r) {
  std::vector<uint8_t> buffer(r.cx);
  const auto io = m.dos_files().read(r.bx, buffer);
  if (!check(r, io.error)) return;
  const auto out = m.mem().span(FarPtr{r.ds, r.dx}, io.count);
  std::copy_n(buffer.begin(), io.count, out.begin());
  r.ax = static_cast<uint16_t>(io.count);
}

// 40h: writes CX bytes at DS:DX to handle BX; the count written in AX.
void write_file(Machine& m, Regs& r) {
  const auto data = m.mem().span(FarPtr{r.ds, r.dx}, r.cx);
  const std::vector<uint8_t> copy(data.begin(), data.end());
  const auto io = m.dos_files().write(r.bx, copy);
  if (check(r, io.error)) r.ax = static_cast<uint16_t>(io.count);
}

// 41h: deletes DS:DX.
void delete_file(Machine& m, Regs& r) {
  const std::string path = read_asciiz(m.mem(), FarPtr{r.ds, r.dx});
  m.trace().note(DosAction::Kind::Delete, path);
  check(r, m.dos_files().remove(path));
}

// 42h: moves handle BX by CX:DX from the origin AL; the new place in DX:AX.
void seek_file(Machine& m, Regs& r) {
  const auto offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
  const auto io = m.dos_files().seek(r.bx, r.ax.l(), offset);
  if (!check(r, io.error)) return;
  r.dx = static_cast<uint16_t>(io.count >> 16);
  r.ax = static_cast<uint16_t>(io.count & 0xFFFF);
}

// 43h: AL 0 gets the attributes of DS:DX into CX, AL 1 sets them from CX.
void file_attributes(Machine& m, Regs& r) {
  DosFiles& f = m.dos_files();
  const std::string path = read_asciiz(m.mem(), FarPtr{r.ds, r.dx});
  if (r.ax.l() == 0) {
    const auto a = f.attributes(path);
    if (check(r, a.error)) {
      r.cx = a.attributes;
      r.ax = a.attributes;
    }
  } else if (r.ax.l() == 1) {
    check(r, f.set_attributes(path, r.cx));
  } else {
    fail(r, error::kInvalidFunction);
  }
}

// 47h: the current directory of drive DL (0 the current drive) into DS:SI.
void get_current_directory(Machine& m, Regs& r) {
  DosFiles& f = m.dos_files();
  const uint8_t drive = r.dx.l() == 0 ? f.current_drive() : static_cast<uint8_t>(r.dx.l() - 1);
  if (!f.drive_exists(drive)) {
    fail(r, error::kInvalidDrive);
    return;
  }
  const std::string dir = f.current_directory(drive);
  const FarPtr out{r.ds, r.si};
  for (uint16_t i = 0; i < kCurrentDirectoryBytes; ++i) {
    const bool in = i < dir.size() && i + 1 < kCurrentDirectoryBytes;
    m.mem().write8(out.plus(i), in ? static_cast<uint8_t>(dir[i]) : 0);
    if (!in) break;
  }
  r.ax = 0x0100;
  succeed(r);
}

// 4Eh: the first name matching the pattern at DS:DX with the attributes CX, into the DTA.
void find_first(Machine& m, Regs& r) {
  DosFiles& f = m.dos_files();
  Memory& mem = m.mem();
  const std::string pattern = read_asciiz(mem, FarPtr{r.ds, r.dx});
  const FarPtr at = f.dta();
  write_search_state(mem, at, f, pattern, r.cx);
  const auto found = f.find_first(pattern, r.cx);
  if (!check(r, found.error)) return;
  write_found(mem, at, found);
  r.ax = 0;
}

// 4Fh: the next name, from the search state in the DTA.
void find_next(Machine& m, Regs& r) {
  DosFiles& f = m.dos_files();
  Memory& mem = m.mem();
  const FarPtr at = f.dta();
  const auto found = f.find_next(read32(mem, at.plus(dta::kSearchId)));
  if (!check(r, found.error)) return;
  write_found(mem, at, found);
  r.ax = 0;
}

// 56h: renames DS:DX to ES:DI.
void rename_file(Machine& m, Regs& r) {
  const Memory& mem = m.mem();
  check(r, m.dos_files().rename(read_asciiz(mem, FarPtr{r.ds, r.dx}),
                                read_asciiz(mem, FarPtr{r.es, r.di})));
}

// 5Ah: creates a file of a new name, with the attributes CX, in the folder at DS:DX (ending
// in a backslash, with room behind it for the name, which is written there).
void create_temporary_file(Machine& m, Regs& r) {
  Memory& mem = m.mem();
  const FarPtr folder{r.ds, r.dx};
  const std::string path = read_asciiz(mem, folder);
  const auto made = m.dos_files().create_temporary(path, r.cx);
  if (!check(r, made.error)) return;
  const std::string name = made.name + '\0';
  for (std::size_t i = 0; i < name.size(); ++i) {
    mem.write8(folder.plus(static_cast<uint16_t>(path.size() + i)), static_cast<uint8_t>(name[i]));
  }
  r.ax = made.handle;
}

constexpr auto kFileFunctions = std::to_array<ServiceFunction<Machine>>({
    {0x0E, select_drive},
    {0x19, get_current_drive},
    {0x1A, set_dta},
    {0x2F, get_dta},
    {0x3B, change_directory},
    {0x3C, create_file},
    {0x3D, open_file},
    {0x3E, close_file},
    {0x3F, read_file},
    {0x40, write_file},
    {0x41, delete_file},
    {0x42, seek_file},
    {0x43, file_attributes},
    {0x47, get_current_directory},
    {0x4E, find_first},
    {0x4F, find_next},
    {0x56, rename_file},
    {0x5A, create_temporary_file},
});

}  // namespace

void install_file_services(Machine& m, ServiceTable& t) {
  t.claim_all(m, kFileFunctions);
}

}  // namespace machine::dos
