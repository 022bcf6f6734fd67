#pragma once
// The PC and MS-DOS that the programs run on.
//
// Programs reach the machine the way a real-mode program reaches its PC: in8/out8 to devices,
// intr(n, regs) to BIOS, DOS and resident services, memory at segment:offset. Whenever a
// program enters the machine, time moves on, the devices exchange data with the host and
// pending interrupt requests are delivered.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/config.h"
#include "machine/console_backend.h"
#include "machine/door_status.h"
#include "machine/exit_chain.h"
#include "machine/far_ptr.h"
#include "machine/heap.h"
#include "machine/idle_detector.h"
#include "machine/line_device.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/problem_log.h"
#include "machine/regs.h"
#include "machine/service_table.h"
#include "machine/speaker_sink.h"
#include "machine/trace.h"

namespace machine {

namespace host {
class SignalWatcher;
}  // namespace host
namespace devices {
class IoDevice;
class Pic8259;
class Uart8250;
class PitSpeaker;
class CgaStatus;
}  // namespace devices
namespace bios {
class Keyboard;
class Video;
}  // namespace bios
namespace dos {
class DosFiles;
class DosSystem;
}  // namespace dos

// The host side of a machine: what stands for the screen and keyboard, the COM lines and the
// speaker. Missing lines are ports with nothing attached.
struct HostBackends {
  // The run's signals; first, so that it outlives the pieces that look at it.
  std::unique_ptr<host::SignalWatcher> signals;
  std::unique_ptr<ConsoleBackend> console;
  std::array<std::unique_ptr<LineDevice>, 4> lines;
  std::unique_ptr<SpeakerSink> speaker;
  // Told of every change of the door's status, beside the console.
  std::vector<std::unique_ptr<DoorStatusWatcher>> watchers;
  // Where the sysop sees the run's failures and warnings; none on machines that keep them.
  std::shared_ptr<ProblemLog> problems;
  // Opens a line the BBS handed over (host link function 08h); none on machines that take none.
  std::function<std::unique_ptr<LineDevice>(const LineHandoffRequest&)> open_handed_line;
};

// Thrown by halt() to unwind to the program's boundary; never caught by program code.
struct ProgramHalt {
  int code = 0;
};

// Thrown when a virtual-clock program waits for input that no script will ever bring.
struct ScriptExhausted {};

class Machine final : public Pc {
 public:
  Machine(MachineConfig config, HostBackends host);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- The PC a program has (pc.h) ----
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  void intr(uint8_t n, Regs& regs) override;
  void call_far(FarPtr target, Regs& regs) override;
  FarPtr install_handler(ServiceFn handler) override;
  void cli() override;
  void sti() override;
  [[nodiscard]] bool interrupts_enabled() const override { return interrupts_enabled_; }
  [[nodiscard]] Heap& heap() override { return heap_; }
  [[nodiscard]] ExitChain& exit_chain() override { return exit_chain_; }
  void delay_ms(uint32_t ms) override;
  [[nodiscard]] const std::vector<std::string>& arguments() const override {
    return config_.arguments;
  }
  [[nodiscard]] const std::string& program_path() const override { return config_.program_path; }
  void wake_each_second(bool on) override { wake_each_second_ = on; }
  void note_activity() override { idle_.activity(); }
  int run(const std::function<void()>& program) override;

  // How texts from the BBS (command line, drop files) are read; the host link converts them.
  [[nodiscard]] BbsTextCharset bbs_text_charset() const { return config_.bbs_text_charset; }

  // After the run: the lines close, their queued output going first (at most a second once a
  // signal asked the run to end). The result is code, or the code a signal asked for, which
  // wins even when it came after the program had ended.
  int close_host(int code);
  // A virtual-clock run ended because the program waited for input no script would bring.
  [[nodiscard]] bool script_exhausted() const { return script_exhausted_; }

  // What follows is the machine's own, for its layers, the host set-up, the rigs and the
  // tests; a program has only the Pc above.

  // ---- The host link (int 2Fh AH=D3h) ----
  [[nodiscard]] const DoorStatus& door_status() const { return door_status_; }
  // Changes the door's status and tells the console and the watchers.
  void update_door_status(const std::function<void(DoorStatus&)>& change,
                          DoorEvent event = DoorEvent::Changed);
  // A failure or warning for the sysop (UTF-8 text), to the host's problem log if it has one.
  void report_problem(Problem kind, std::string_view text, std::optional<uint16_t> node);
  // Puts a line the BBS handed over on a COM port that has none; the result is a DOS error
  // code, 0 when the line is on the port.
  uint16_t hand_over_line(const LineHandoffRequest& request);
  // The program's handler for a signal's end of the run, called (AX = the exit code) before
  // the machine ends the program; null for none.
  void set_end_request_handler(FarPtr handler) { end_request_handler_ = handler; }
  // Extended keys (by scan code) that the sysop's keyboard gives ahead of keys typed before
  // them, and the program's handler for one of them, or for Ctrl-Break, pressed while the
  // machine holds the program for a caller who takes no output (AL = the scan code, 0 for
  // Ctrl-Break); null for none.
  void set_priority_keys(std::vector<uint8_t> scan_codes, FarPtr handler);
  // A key word (scan code high, character low) of one of those keys.
  [[nodiscard]] bool is_priority_key(uint16_t code) const;

  // ---- For the machine's own services and devices ----
  [[nodiscard]] const MachineConfig& config() const { return config_; }
  [[nodiscard]] Clock& clock() { return *clock_; }
  [[nodiscard]] Micros now() { return clock_->now(); }
  // The local date and time as DOS and the BIOS see it (the host's, moved by DOS set date/time).
  [[nodiscard]] CivilTime local_time();
  void shift_local_time(int64_t micros) {
    local_offset_us_ += micros;
    next_timer_tick_ = Micros{0};
  }
  // BIOS timer ticks since midnight; reading them counts as reading the clock.
  [[nodiscard]] uint32_t bios_ticks();
  // The program looked at the time of day. One that does so again and again is woken at every
  // tick for a while; one look now and then (a deadline checked once a second) is not.
  void note_clock_read() {
    previous_clock_read_ = last_clock_read_;
    last_clock_read_ = clock_->now();
  }
  [[nodiscard]] Trace& trace() { return trace_; }
  [[nodiscard]] ConsoleBackend& console() { return *host_.console; }
  [[nodiscard]] LineDevice* line(int index) {
    return host_.lines.at(static_cast<std::size_t>(index)).get();
  }
  [[nodiscard]] SpeakerSink* speaker() { return host_.speaker.get(); }
  [[nodiscard]] host::SignalWatcher* signals() { return host_.signals.get(); }
  [[nodiscard]] bios::Keyboard& keyboard() { return *keyboard_; }
  [[nodiscard]] bios::Video& video() { return *video_; }
  [[nodiscard]] dos::DosSystem& dos() { return *dos_; }
  [[nodiscard]] dos::DosFiles& dos_files() { return *dos_files_; }
  [[nodiscard]] devices::Pic8259& pic() { return *pic_; }
  [[nodiscard]] devices::Uart8250& uart(int index) {
    return *uarts_.at(static_cast<std::size_t>(index));
  }
  [[nodiscard]] devices::PitSpeaker& pit_speaker() { return *pit_speaker_; }

  // The vector table: services and handlers sit at addresses that the vectors point to.
  [[nodiscard]] FarPtr vector(uint8_t n) const;
  void set_vector(uint8_t n, FarPtr target);
  // Registers one of the machine's own services and points vector n at it.
  void install_service(uint8_t n, ServiceFn service);

  // A service answered a question (key test, clock reading, status): repeated unchanged
  // answers make the machine wait for something to change.
  void note_query(uint32_t key, uint64_t answer) {
    if (idle_.query(key, answer)) wait_for_answers_to_change();
  }
  // Counts the machine's looks at the host and the devices: what a line reported since the
  // last look is still what it would report now.
  [[nodiscard]] uint64_t host_looks() const { return host_looks_; }
  // Waits on the host until input may have arrived or until machine time until.
  void wait_until(Micros until);
  // Holds the program while line has no room for more output: the caller is slow or stalled.
  // Meanwhile signals, and the priority keys and Ctrl-Break on the sysop's keyboard, are
  // acted on; a line that stays stalled drops its caller itself.
  void hold_for_room(LineDevice& line);
  // Waits until something a waiting program may see has changed: input, the next clock tick,
  // a device's status.
  void wait_for_change();

  // The screen as the video BIOS set it up, for the console back-end.
  [[nodiscard]] VideoView video_view() const;
  // Draws the screen on the host console now.
  void present();
  // The terminal a child program gets, never a caller's line; none where the sysop has no
  // terminal here.
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const;
  // Hands the host terminal to a child process and takes it back.
  void suspend_console();
  void resume_console();

  // Called on every entry into the machine. On a virtual clock every entry costs machine time
  // and looks at the host and the devices; on a real clock the clock is read and the host and
  // the devices are looked at only when something may be due, so a program that enters the
  // machine in quick succession (output byte by byte) pays little for each entry.
  void enter();

 private:
  // halt and run_error: throws ProgramHalt.
  void end_program(int code, bool run_error, FarPtr where) override;
  // What enter does at most entries, inline where the machine's ports are reached.
  void enter_quickly();
  // An entry that reads the clock or runs on a virtual one.
  void enter_and_look();
  // The program asked the same questions long enough: it waits until an answer can change.
  void wait_for_answers_to_change();
  void map_ports(uint16_t first, uint16_t last, devices::IoDevice* device,
                 devices::Uart8250* uart = nullptr);
  // The host's wait sources, listed again whenever a line comes or goes.
  void list_wait_sources();
  // Blocks on the host until a source has something or machine time until; on a virtual
  // clock, moves time to the next scripted event instead.
  void wait_on_host(Micros until);
  // A signal asked the run to end: the program's handler, then the halt.
  void take_end_request();
  // While the program is held for output: a priority key or Ctrl-Break at the front of the
  // keyboard buffer goes to the program's handler.
  void take_priority_keys();
  void deliver_interrupts();
  // A port access on a device of static type Device: a UART's registers are reached by direct
  // calls, the rest through the bus interface.
  template <typename Device>
  uint8_t read_port(Device& device, uint16_t port);
  template <typename Device>
  void write_port(Device& device, uint16_t port, uint8_t value);
  template <typename Device>
  void device_touched(const Device& device);
  // What an entry does when something may be due: the host and the devices are looked at.
  void look_at_host_and_devices(Micros now);
  // On a real clock: how many entries may pass before the clock is read again.
  void pace_entry_checks(Micros now);
  // After a wait, or when a device's status may change soon: the next entry looks.
  void due_now() {
    next_due_ = Micros{0};
    entries_until_check_ = 0;
  }
  void pump_host(bool force);
  // The lines worked on their descriptors: the UARTs ask them again.
  void lines_worked();
  // The console's and the lines' descriptors, while the program runs without waiting.
  void look_at_host();
  // The BIOS tick count at 0040:006C, as the timer interrupt keeps it: brought up to date
  // whenever the program enters the machine and a tick has passed.
  void keep_timer_ticks();
  [[nodiscard]] Micros next_change_time();
  void write_run_error_line();
  void finish_console();

  MachineConfig config_;
  HostBackends host_;
  std::unique_ptr<Clock> clock_;
  Memory mem_;
  Heap heap_;
  ExitChain exit_chain_;
  IdleDetector idle_;
  Trace trace_;

  // By slot; addresses encode the slot. A deque keeps each handler in place while a running
  // handler installs more.
  std::deque<ServiceFn> handlers_;
  // By port: 0 for none, else the device's place in devices_ plus one.
  std::array<uint8_t, 0x400> ports_{};
  std::vector<devices::IoDevice*> devices_;
  // By slot as in devices_: the UART there, else null.
  std::vector<devices::Uart8250*> uart_of_slot_;
  bool interrupts_enabled_ = true;
  bool in_interrupt_ = false;

  std::unique_ptr<devices::Pic8259> pic_;
  std::array<std::unique_ptr<devices::Uart8250>, 4> uarts_;
  std::unique_ptr<devices::PitSpeaker> pit_speaker_;
  std::unique_ptr<devices::CgaStatus> cga_status_;
  std::unique_ptr<bios::Keyboard> keyboard_;
  std::unique_ptr<bios::Video> video_;
  std::unique_ptr<dos::DosFiles> dos_files_;
  std::unique_ptr<dos::DosSystem> dos_;
  // The signals, the console and the lines, in that order.
  std::vector<WaitSource*> wait_sources_;

  bool virtual_clock_ = false;
  // Real clock: the machine time at which an entry next has to look at the host or a device,
  // and the entries left before the clock is read again.
  Micros next_due_{0};
  uint32_t entries_until_check_ = 0;
  uint64_t host_looks_ = 0;
  uint32_t entries_per_check_ = 1;
  Micros last_entry_check_{0};
  Micros last_host_pump_{-1'000'000};
  Micros last_present_{-1'000'000};
  Micros last_host_look_{-1'000'000};
  int64_t local_offset_us_ = 0;
  Micros last_clock_read_{-1'000'000'000};
  Micros previous_clock_read_{-1'000'000'000};
  Micros idle_unscripted_{0};
  Micros next_timer_tick_{0};
  bool wake_each_second_ = false;
  bool settled_ = false;  // a real-clock wait has come
  bool running_ = false;
  bool script_exhausted_ = false;
  int run_error_code_ = 0;
  FarPtr run_error_where_{};
  DoorStatus door_status_;
  FarPtr end_request_handler_{};
  bool end_requested_ = false;
  std::vector<uint8_t> priority_scans_;
  FarPtr priority_handler_{};
  bool holding_ = false;
  bool ending_ = false;  // the exit chain runs
};

}  // namespace machine
