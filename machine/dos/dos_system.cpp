#include "machine/dos/dos_system.h"

#include <algorithm>
#include <array>

#include "machine/bios_data_area.h"
#include "machine/dos/country_table.h"
#include "machine/dos/dos_errors.h"
#include "machine/dos/dos_files.h"
#include "machine/host/process_runner.h"
#include "machine/machine.h"

namespace machine::dos {
namespace {

constexpr uint16_t kEnvironmentParagraphs = 0x0800;  // 32 KiB of environment, as DOS allows at most
constexpr FarPtr kUpcaseTable{memmap::kDosDataSeg, 0x0100};
// The smallest free block a child program can be loaded into.
constexpr uint16_t kMinimumChildParagraphs = 0x0400;

void fail(Regs& r, uint16_t code) {
  r.ax = code;
  r.set_carry(true);
}

void succeed(Regs& r) {
  r.set_carry(false);
}

std::string read_asciiz(const Memory& mem, FarPtr p, std::size_t limit = 128) {
  std::string s;
  for (std::size_t i = 0; i < limit; ++i) {
    const uint8_t c = mem.read8(p.plus(static_cast<uint16_t>(i)));
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

std::vector<std::string> split_tail(const std::string& tail) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : tail) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

DosSystem::DosSystem(Machine& m) : m_(m) {
  // The program's block runs from its PSP to the top of conventional memory.
  block_paragraphs_ = static_cast<uint16_t>(memmap::kMemoryTopSeg - memmap::kPspSeg);
  Memory& mem = m_.mem();
  mem.write16(FarPtr{memmap::kPspSeg, 0x0000}, 0x20CD);  // int 20h, as every PSP begins
  mem.write16(FarPtr{memmap::kPspSeg, 0x0002}, memmap::kMemoryTopSeg);
  mem.write16(FarPtr{memmap::kPspSeg, 0x002C}, memmap::kEnvironmentSeg);

  // The command tail as DOS keeps it: length, at most 126 bytes, CR.
  std::string tail;
  for (const auto& a : m_.config().arguments) tail += " " + a;
  tail.resize(std::min<std::size_t>(tail.size(), 126));
  mem.write8(FarPtr{memmap::kPspSeg, 0x0080}, static_cast<uint8_t>(tail.size()));
  for (std::size_t i = 0; i < tail.size(); ++i) {
    mem.write8(FarPtr{memmap::kPspSeg, static_cast<uint16_t>(0x81 + i)},
               static_cast<uint8_t>(tail[i]));
  }
  mem.write8(FarPtr{memmap::kPspSeg, static_cast<uint16_t>(0x81 + tail.size())}, 0x0D);

  // The shell's and the program's DOS names read their folders once between them.
  const DosFiles::FolderMemo memo(m_.dos_files());
  std::vector<std::string> vars = m_.config().environment;
  const bool has_comspec = std::any_of(
      vars.begin(), vars.end(), [](const std::string& v) { return v.rfind("COMSPEC=", 0) == 0; });
  if (!has_comspec) {
    std::string shell = m_.dos_files().dos_path_of(host::host_shell());
    if (shell.empty()) shell = "C:\\BIN\\SH";
    vars.push_back("COMSPEC=" + shell);
  }
  write_environment(vars);
  write_upcase_table();
  install_functions();
}

void DosSystem::write_environment(const std::vector<std::string>& vars) {
  Memory& mem = m_.mem();
  const uint32_t limit = kEnvironmentParagraphs * 16U - 4U - 128U;
  uint32_t at = 0;
  const auto put = [&](uint8_t c) {
    mem.write8(FarPtr{memmap::kEnvironmentSeg, static_cast<uint16_t>(at)}, c);
    ++at;
  };
  for (const auto& v : vars) {
    if (at + v.size() + 1 > limit) break;  // a full environment drops what does not fit
    for (const char c : v) put(static_cast<uint8_t>(c));
    put(0);
  }
  put(0);
  put(1);  // one string follows: the program's own path
  put(0);
  std::string path = m_.config().program_path;
  if (!m_.config().program_host_path.empty()) {
    const std::string dos_path = m_.dos_files().dos_path_of(m_.config().program_host_path);
    if (!dos_path.empty()) path = dos_path;
  }
  for (std::size_t i = 0; i < path.size() && i < 127; ++i) put(static_cast<uint8_t>(path[i]));
  put(0);
}

std::vector<std::string> DosSystem::environment() const {
  std::vector<std::string> vars;
  const Memory& mem = m_.mem();
  uint16_t at = 0;
  while (mem.read8(FarPtr{memmap::kEnvironmentSeg, at}) != 0) {
    std::string v = read_asciiz(mem, FarPtr{memmap::kEnvironmentSeg, at}, 4096);
    at = static_cast<uint16_t>(at + v.size() + 1);
    vars.push_back(std::move(v));
  }
  return vars;
}

std::optional<std::string> DosSystem::getenv(const std::string& name) const {
  for (const auto& v : environment()) {
    if (v.size() > name.size() && v[name.size()] == '=' && v.compare(0, name.size(), name) == 0) {
      return v.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

void DosSystem::write_upcase_table() {
  Memory& mem = m_.mem();
  mem.write16(kUpcaseTable, 128);
  for (std::size_t i = 0; i < kCp437UpperCase.size(); ++i) {
    mem.write8(kUpcaseTable.plus(static_cast<uint16_t>(2 + i)), kCp437UpperCase.at(i));
  }
}

FarPtr DosSystem::upcase_table() const {
  return kUpcaseTable;
}
uint16_t DosSystem::psp_segment() const {
  return memmap::kPspSeg;
}

uint16_t DosSystem::free_paragraphs_above_block() const {
  const uint32_t end = static_cast<uint32_t>(memmap::kPspSeg) + block_paragraphs_;
  return static_cast<uint16_t>(memmap::kMemoryTopSeg > end ? memmap::kMemoryTopSeg - end : 0);
}

uint16_t DosSystem::exec(const std::string& dos_path, const std::string& command_tail) {
  m_.trace().note(DosAction::Kind::Exec, dos_path, command_tail);
  const auto resolved = m_.dos_files().resolve(dos_path);
  if (resolved.error != 0) return resolved.error;
  if (!host::path_exists(resolved.host_path)) return error::kFileNotFound;
  if (!host::is_executable(resolved.host_path)) return error::kAccessDenied;
  if (free_paragraphs_above_block() < kMinimumChildParagraphs) return error::kInsufficientMemory;

  const std::string cwd = m_.dos_files().host_current_directory();
  const std::optional<ChildTerminal> terminal = m_.child_terminal();
  m_.suspend_console();
  const auto result = host::run_process(resolved.host_path, split_tail(command_tail), environment(),
                                        cwd, terminal, m_.signals());
  m_.resume_console();
  if (!result.started) return error::kInsufficientMemory;
  return_code_ = static_cast<uint16_t>(result.exit_code & 0xFF);
  return 0;
}

void DosSystem::dispatch(Regs& regs) {
  if (!int21_.dispatch(regs.ax.h(), regs)) fail(regs, error::kInvalidFunction);
}

void DosSystem::install_functions() {
  static constexpr auto kFunctions = std::to_array<ServiceFunction<DosSystem>>({
      {0x25, &DosSystem::set_interrupt_vector},
      {0x2A, &DosSystem::get_date},
      {0x2B, &DosSystem::set_date},
      {0x2C, &DosSystem::get_time},
      {0x2D, &DosSystem::set_time},
      {0x30, &DosSystem::get_version},
      {0x35, &DosSystem::get_interrupt_vector},
      {0x4A, &DosSystem::resize_block},
      {0x4B, &DosSystem::exec_program},
      {0x4C, &DosSystem::end_program},
      {0x4D, &DosSystem::get_return_code},
      {0x62, &DosSystem::get_psp},
      {0x65, &DosSystem::get_extended_country_information},
  });
  int21_.claim_all(*this, kFunctions);
}

// 25h: DS:DX becomes the vector AL.
void DosSystem::set_interrupt_vector(DosSystem& dos, Regs& r) {
  dos.m_.set_vector(r.ax.l(), FarPtr{r.ds, r.dx});
}

// 35h: the vector AL into ES:BX.
void DosSystem::get_interrupt_vector(DosSystem& dos, Regs& r) {
  const FarPtr v = dos.m_.vector(r.ax.l());
  r.es = v.seg;
  r.bx = v.off;
}

// 2Ah: CX year, DH month, DL day, AL day of the week.
void DosSystem::get_date(DosSystem& dos, Regs& r) {
  Machine& m = dos.m_;
  const CivilTime now = m.local_time();
  r.cx = static_cast<uint16_t>(now.year);
  r.dx.set_h(static_cast<uint8_t>(now.month));
  r.dx.set_l(static_cast<uint8_t>(now.day));
  r.ax.set_l(static_cast<uint8_t>(now.weekday));
  m.note_query(0x212A, (static_cast<uint64_t>(r.cx) << 16) | r.dx);
}

// 2Bh: the date from CX and DX; AL 0 when set, FFh when refused. DESQview is asked for by a
// date no calendar has.
void DosSystem::set_date(DosSystem& dos, Regs& r) {
  Machine& m = dos.m_;
  if (m.config().multitasker == Multitasker::DesqView && r.cx == 0x4445 && r.dx == 0x5351) {
    r.ax = 0x0002;  // DESQview 2.x answers; the date is left alone
    r.bx = 0x0200;
    return;
  }
  if (!is_valid_date(r.cx, r.dx.h(), r.dx.l())) {
    r.ax.set_l(0xFF);
    return;
  }
  const CivilTime now = m.local_time();
  CivilTime wanted = now;
  wanted.year = r.cx;
  wanted.month = r.dx.h();
  wanted.day = r.dx.l();
  const auto days = [](const CivilTime& d) {
    return std::chrono::sys_days{std::chrono::year{d.year} /
                                 std::chrono::month{static_cast<unsigned>(d.month)} /
                                 std::chrono::day{static_cast<unsigned>(d.day)}}
        .time_since_epoch()
        .count();
  };
  m.shift_local_time((days(wanted) - days(now)) * 86'400'000'000LL);
  r.ax.set_l(0);
}

// 2Ch: CH hour, CL minute, DH second, DL hundredths, as the tick count gives them.
void DosSystem::get_time(DosSystem& dos, Regs& r) {
  Machine& m = dos.m_;
  const DosTime now = dos_time_from_ticks(m.bios_ticks());
  r.cx.set_h(now.hour);
  r.cx.set_l(now.minute);
  r.dx.set_h(now.second);
  r.dx.set_l(now.hundredths);
  m.note_query(0x212C, (static_cast<uint64_t>(r.cx) << 16) | r.dx);
}

// 2Dh: the time of day from CX and DX; AL 0 when set, FFh when refused.
void DosSystem::set_time(DosSystem& dos, Regs& r) {
  if (r.cx.h() > 23 || r.cx.l() > 59 || r.dx.h() > 59 || r.dx.l() > 99) {
    r.ax.set_l(0xFF);
    return;
  }
  Machine& m = dos.m_;
  const CivilTime now = m.local_time();
  const int64_t wanted =
      ((static_cast<int64_t>(r.cx.h()) * 60 + r.cx.l()) * 60 + r.dx.h()) * 1'000'000 +
      static_cast<int64_t>(r.dx.l()) * 10'000;
  m.shift_local_time(wanted - now.micros_of_day());
  r.ax.set_l(0);
}

// 30h: AL major, AH minor; the OS/2 DOS box gives its own.
void DosSystem::get_version(DosSystem& dos, Regs& r) {
  const bool os2 = dos.m_.config().multitasker == Multitasker::Os2;
  r.ax.set_l(os2 ? 20 : 5);
  r.ax.set_h(os2 ? 10 : 0);
  r.bx = 0;
  r.cx = 0;
}

// 4Ah: the memory block at ES to BX paragraphs; only the program's own block is known.
void DosSystem::resize_block(DosSystem& dos, Regs& r) {
  if (r.es != memmap::kPspSeg) {
    fail(r, error::kInvalidBlock);
    return;
  }
  const auto most = static_cast<uint16_t>(memmap::kMemoryTopSeg - memmap::kPspSeg);
  if (r.bx > most) {
    fail(r, error::kInsufficientMemory);
    r.bx = most;
    return;
  }
  dos.block_paragraphs_ = r.bx;
  succeed(r);
}

// 4Bh AL 0: runs the program at DS:DX with the command tail of the parameter block at ES:BX.
void DosSystem::exec_program(DosSystem& dos, Regs& r) {
  if (r.ax.l() != 0) {
    fail(r, error::kInvalidFunction);
    return;
  }
  const Memory& mem = dos.m_.mem();
  const std::string path = read_asciiz(mem, FarPtr{r.ds, r.dx});
  const FarPtr tail_ptr = mem.read_far(FarPtr{r.es, static_cast<uint16_t>(r.bx + 2)});
  const uint8_t len = mem.read8(tail_ptr);
  std::string tail;
  for (uint16_t i = 0; i < len; ++i) {
    tail.push_back(static_cast<char>(mem.read8(tail_ptr.plus(static_cast<uint16_t>(1 + i)))));
  }
  const uint16_t code = dos.exec(path, tail);
  if (code != 0) {
    fail(r, code);
  } else {
    succeed(r);
  }
}

// 4Ch: the program ends with exit code AL.
void DosSystem::end_program(DosSystem& dos, Regs& r) {
  dos.m_.halt(r.ax.l());
}

// 4Dh: the return code of the last child, once.
void DosSystem::get_return_code(DosSystem& dos, Regs& r) {
  r.ax = dos.return_code_;
  dos.return_code_ = 0;
  succeed(r);
}

// 62h: the program's PSP segment in BX.
void DosSystem::get_psp(DosSystem& /*dos*/, Regs& r) {
  r.bx = memmap::kPspSeg;
}

// 65h: AL 01h the country information, AL 02h the upper-case table's address, into the CX
// bytes at ES:DI.
void DosSystem::get_extended_country_information(DosSystem& dos, Regs& r) {
  Memory& mem = dos.m_.mem();
  const FarPtr buf{r.es, r.di};
  if (r.ax.l() == 0x01) {
    if (r.cx < 5) {
      fail(r, error::kInvalidFunction);
      return;
    }
    const uint16_t size = std::min<uint16_t>(r.cx, 41);
    for (uint16_t i = 0; i < size; ++i) mem.write8(buf.plus(i), 0);
    mem.write8(buf, 0x01);
    mem.write16(buf.plus(1), static_cast<uint16_t>(size - 3));
    mem.write16(buf.plus(3), 1);                   // country: United States
    if (size >= 7) mem.write16(buf.plus(5), 437);  // code page
    r.cx = size;
    succeed(r);
  } else if (r.ax.l() == 0x02) {
    if (r.cx < 5) {
      fail(r, error::kInvalidFunction);
      return;
    }
    mem.write8(buf, 0x02);
    mem.write_far(buf.plus(1), kUpcaseTable);
    r.cx = 5;
    succeed(r);
  } else {
    fail(r, error::kInvalidFunction);
  }
}

void install_dos_services(Machine& m) {
  DosSystem& dos = m.dos();
  install_file_services(m, dos.int21());
  m.install_service(0x21, [&dos](Regs& r) { dos.dispatch(r); });
}

}  // namespace machine::dos
