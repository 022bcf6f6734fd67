#include "machine/dos/dos_system.h"

#include <algorithm>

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
  const std::optional<host::ChildTerminal> terminal = m_.child_terminal();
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
  Machine& m = m_;
  ServiceTable& t = int21_;

  t.set(0x25, [&m](Regs& r) {  // set interrupt vector from DS:DX
    m.set_vector(r.ax.l(), FarPtr{r.ds, r.dx});
  });
  t.set(0x35, [&m](Regs& r) {  // get interrupt vector into ES:BX
    const FarPtr v = m.vector(r.ax.l());
    r.es = v.seg;
    r.bx = v.off;
  });
  t.set(0x2A, [&m](Regs& r) {  // get date
    const CivilTime now = m.local_time();
    r.cx = static_cast<uint16_t>(now.year);
    r.dx.set_h(static_cast<uint8_t>(now.month));
    r.dx.set_l(static_cast<uint8_t>(now.day));
    r.ax.set_l(static_cast<uint8_t>(now.weekday));
    m.note_query(0x212A, (static_cast<uint64_t>(r.cx) << 16) | r.dx);
  });
  t.set(0x2B, [&m](Regs& r) {  // set date: AL 0 done, FFh rejected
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
  });
  t.set(0x2C, [&m](Regs& r) {  // get time, hundredths as the tick count gives them
    const DosTime now = dos_time_from_ticks(m.bios_ticks());
    r.cx.set_h(now.hour);
    r.cx.set_l(now.minute);
    r.dx.set_h(now.second);
    r.dx.set_l(now.hundredths);
    m.note_query(0x212C, (static_cast<uint64_t>(r.cx) << 16) | r.dx);
  });
  t.set(0x2D, [&m](Regs& r) {  // set time
    if (r.cx.h() > 23 || r.cx.l() > 59 || r.dx.h() > 59 || r.dx.l() > 99) {
      r.ax.set_l(0xFF);
      return;
    }
    const CivilTime now = m.local_time();
    const int64_t wanted =
        ((static_cast<int64_t>(r.cx.h()) * 60 + r.cx.l()) * 60 + r.dx.h()) * 1'000'000 +
        static_cast<int64_t>(r.dx.l()) * 10'000;
    m.shift_local_time(wanted - now.micros_of_day());
    r.ax.set_l(0);
  });
  t.set(0x30, [&m](Regs& r) {  // DOS version: AL major, AH minor
    const bool os2 = m.config().multitasker == Multitasker::Os2;
    r.ax.set_l(os2 ? 20 : 5);
    r.ax.set_h(os2 ? 10 : 0);
    r.bx = 0;
    r.cx = 0;
  });
  t.set(0x4A, [this](Regs& r) {  // resize memory block at ES to BX paragraphs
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
    block_paragraphs_ = r.bx;
    succeed(r);
  });
  t.set(0x4B, [this, &m](Regs& r) {  // exec: DS:DX program, ES:BX parameter block
    if (r.ax.l() != 0) {
      fail(r, error::kInvalidFunction);
      return;
    }
    const std::string path = read_asciiz(m.mem(), FarPtr{r.ds, r.dx});
    const FarPtr tail_ptr = m.mem().read_far(FarPtr{r.es, static_cast<uint16_t>(r.bx + 2)});
    const uint8_t len = m.mem().read8(tail_ptr);
    std::string tail;
    for (uint16_t i = 0; i < len; ++i) {
      tail.push_back(static_cast<char>(m.mem().read8(tail_ptr.plus(static_cast<uint16_t>(1 + i)))));
    }
    const uint16_t code = exec(path, tail);
    if (code != 0) {
      fail(r, code);
    } else {
      succeed(r);
    }
  });
  t.set(0x4C, [&m](Regs& r) { m.halt(r.ax.l()); });
  t.set(0x4D, [this](Regs& r) {  // return code of the last child, once
    r.ax = return_code_;
    return_code_ = 0;
    succeed(r);
  });
  t.set(0x62, [](Regs& r) { r.bx = memmap::kPspSeg; });
  t.set(0x65, [&m](Regs& r) {  // extended country information
    Memory& mem = m.mem();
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
  });
}

void install_dos_services(Machine& m) {
  DosSystem& dos = m.dos();
  install_file_services(m, dos.int21());
  m.install_service(0x21, [&dos](Regs& r) { dos.dispatch(r); });
}

}  // namespace machine::dos
