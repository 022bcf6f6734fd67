#pragma once
// The PC as a program has it: the surface a real-mode program reaches its machine through.
// The programs are given this and nothing more of the Machine, so one that reaches past it
// does not compile.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "machine/exit_chain.h"
#include "machine/far_ptr.h"
#include "machine/heap.h"
#include "machine/memory.h"
#include "machine/regs.h"
#include "machine/service_table.h"

namespace machine {

class Pc {
 public:
  // Memory at segment:offset; reached at every screen write, so without a virtual call.
  [[nodiscard]] Memory& mem() { return memory_; }
  [[nodiscard]] const Memory& mem() const { return memory_; }
  // The device ports.
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  // Software interrupts: the BIOS, DOS and resident services.
  virtual void intr(uint8_t n, Regs& regs) = 0;
  // A far call into the handler at target, as a program chains to a vector it saved.
  virtual void call_far(FarPtr target, Regs& regs) = 0;
  // Registers a program's interrupt handler and gives its address, for DOS set-vector.
  virtual FarPtr install_handler(ServiceFn handler) = 0;
  virtual void cli() = 0;
  virtual void sti() = 0;
  [[nodiscard]] virtual bool interrupts_enabled() const = 0;

  // The program's heap and its exit procedures.
  [[nodiscard]] virtual Heap& heap() = 0;
  [[nodiscard]] virtual ExitChain& exit_chain() = 0;
  // Ends the program with code: the exit chain runs.
  [[noreturn]] void halt(int code) {
    end_program(code, false, {});
    std::abort();  // end_program unwinds to the program boundary
  }
  // The run-time error stop: the exit chain runs, then "Runtime error NNN at SSSS:OOOO." is
  // written and the program ends with code NNN.
  [[noreturn]] void run_error(int code, FarPtr where = {}) {
    end_program(code, true, where);
    std::abort();
  }
  // A busy wait of ms milliseconds, spent in the host wait.
  virtual void delay_ms(uint32_t ms) = 0;

  // The command line and the program's own path, as the PSP and the environment hold them.
  [[nodiscard]] virtual const std::vector<std::string>& arguments() const = 0;
  [[nodiscard]] virtual const std::string& program_path() const = 0;

  // A program that keeps a deadline on the time of day while it waits (the door's caller's
  // time) turns this on: every wait then ends by the moment DOS's time of day enters its next
  // second, and the BIOS tick count at 0040:006C has moved on by then, so a look at the ticks
  // after each wait notices the deadline in time however rarely anything else wakes it.
  virtual void wake_each_second(bool on) = 0;
  // The program did something that is not just asking.
  virtual void note_activity() = 0;

  // Runs program at the program boundary: every way out (return, halt, run-time error) runs
  // the exit chain; the result is the exit code.
  virtual int run(const std::function<void()>& program) = 0;

 protected:
  // Unwinds to the program boundary with code; never returns. A virtual call is not taken to
  // end the way a [[noreturn]] one is, hence the wrappers above.
  virtual void end_program(int code, bool run_error, FarPtr where) = 0;

  // memory is the PC's own, which outlives it.
  explicit Pc(Memory& memory) : memory_(memory) {}
  ~Pc() = default;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

 private:
  Memory& memory_;
};

}  // namespace machine
