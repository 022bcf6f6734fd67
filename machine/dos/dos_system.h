#pragma once
// DOS itself beyond its files: the int 21h dispatcher, version, date and time, vectors, the
// environment, memory blocks, exec and return codes, country information and the upper-case
// table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/far_ptr.h"
#include "machine/service_table.h"

namespace machine {
class Machine;
}

namespace machine::dos {

class DosSystem {
 public:
  explicit DosSystem(Machine& m);

  // The function table behind int 21h; the file functions are registered into it too.
  [[nodiscard]] ServiceTable& int21() { return int21_; }

  // The environment block's variables, as "NAME=value".
  [[nodiscard]] std::vector<std::string> environment() const;
  [[nodiscard]] std::optional<std::string> getenv(const std::string& name) const;

  [[nodiscard]] FarPtr upcase_table() const;  // word count 128, then bytes for 80h..FFh
  [[nodiscard]] uint16_t psp_segment() const;
  // Paragraphs held by the program's memory block, which starts at the PSP.
  [[nodiscard]] uint16_t block_paragraphs() const { return block_paragraphs_; }

  // Runs the host program at a DOS path with a DOS command tail; the result is 0 and the
  // child's return code for 4Dh, or the DOS error code of the start.
  uint16_t exec(const std::string& dos_path, const std::string& command_tail);

  void dispatch(Regs& regs);

 private:
  void install_functions();
  // The int 21h functions, by AH; the file functions are in file_services.cpp.
  static void set_interrupt_vector(DosSystem& dos, Regs& r);
  static void get_interrupt_vector(DosSystem& dos, Regs& r);
  static void get_date(DosSystem& dos, Regs& r);
  static void set_date(DosSystem& dos, Regs& r);
  static void get_time(DosSystem& dos, Regs& r);
  static void set_time(DosSystem& dos, Regs& r);
  static void get_version(DosSystem& dos, Regs& r);
  static void resize_block(DosSystem& dos, Regs& r);
  static void exec_program(DosSystem& dos, Regs& r);
  static void end_program(DosSystem& dos, Regs& r);
  static void get_return_code(DosSystem& dos, Regs& r);
  static void get_psp(DosSystem& dos, Regs& r);
  static void get_extended_country_information(DosSystem& dos, Regs& r);

  void write_environment(const std::vector<std::string>& vars);
  void write_upcase_table();
  [[nodiscard]] uint16_t free_paragraphs_above_block() const;

  Machine& m_;
  ServiceTable int21_;
  uint16_t block_paragraphs_ = 0;
  uint16_t return_code_ = 0;
  int64_t wall_offset_us_ = 0;  // set date/time move DOS's clock, not the host's
};

void install_dos_services(Machine& m);

}  // namespace machine::dos
