#include "machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "machine/bios/keyboard.h"
#include "machine/bios/video.h"
#include "machine/bios_data_area.h"
#include "machine/board/services.h"
#include "machine/devices/cga_status.h"
#include "machine/devices/io_device.h"
#include "machine/devices/pic8259.h"
#include "machine/devices/pit_speaker.h"
#include "machine/devices/uart8250.h"
#include "machine/dos/dos_errors.h"
#include "machine/dos/dos_files.h"
#include "machine/dos/dos_system.h"
#include "machine/host/host_wait.h"
#include "machine/host/process_runner.h"
#include "machine/host_memory.h"

namespace machine {
namespace {

// Virtual time a program spends on each entry into the machine.
constexpr Micros kCallCost{1};
// How often the machine's host side (timer ticks, signals, the keyboard buffer) is brought up
// to date while the program runs without waiting.
constexpr Micros kHostPumpInterval{1000};
// How often the console's and the lines' descriptors are looked at meanwhile; a wait looks at
// those that woke it.
constexpr Micros kHostLookInterval{4000};
// On a real clock a program entering the machine in quick succession has the clock read about
// this often, and at least once in so many entries.
constexpr Micros kEntryCheckInterval{20};
constexpr uint32_t kMostEntriesPerCheck = 256;
constexpr Micros kPresentInterval{15000};
// A program that read the time of day twice lately is woken at every tick, when the time of
// day moves; one that looked at it once lately, when its second moves; one that did not look
// at it sleeps until something else wakes it.
constexpr Micros kClockWatch{150'000};
constexpr Micros kClockGlance{2'000'000};
// A program that polls nothing but a device's status, which nothing will change, is in a
// bounded poll (a transmitter that never empties): it is woken now and then to run it out.
constexpr Micros kDevicePollWake{200'000};
// A program held for a stalled caller looks at its line at least this often (keys and signals
// wake it at once).
constexpr Micros kHoldLook{1'000'000};
// On a virtual clock, a program that waits this long with nothing scripted left waits forever.
constexpr Micros kVirtualIdleLimit{6LL * 3600 * 1'000'000};

constexpr std::array<uint16_t, 4> kComBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, 4> kComIrqs{4, 3, 4, 3};

uint32_t heap_end_for(const MachineConfig& config) {
  const uint32_t org = static_cast<uint32_t>(memmap::kHeapSeg) << 4;
  const uint32_t top = static_cast<uint32_t>(memmap::kMemoryTopSeg) << 4;
  return std::min(top, org + config.heap_bytes);
}

// Handler addresses: slot i sits at kHandlerSeg:(i * 4).
FarPtr handler_address(std::size_t slot) {
  return FarPtr{memmap::kHandlerSeg, static_cast<uint16_t>(slot * 4)};
}

}  // namespace

Machine::Machine(MachineConfig config, HostBackends host)
    : Pc(mem_),  // bound now, used only once mem_ is built
      config_(std::move(config)),
      host_(std::move(host)),
      clock_(config_.virtual_start ? make_virtual_clock(*config_.virtual_start)
                                   : make_real_clock()),
      heap_(static_cast<uint32_t>(memmap::kHeapSeg) << 4, heap_end_for(config_)),
      virtual_clock_(clock_->is_virtual()) {
  list_wait_sources();
  // Every vector starts at a service that just returns.
  const FarPtr iret = install_handler([](Regs&) {});
  for (int n = 0; n < 256; ++n) set_vector(static_cast<uint8_t>(n), iret);

  pic_ = std::make_unique<devices::Pic8259>();
  map_ports(0x20, 0x21, pic_.get());
  // A line the BBS may hand over lands on whichever port the call names, and the program reads
  // the BIOS's port list before it asks for the line: every port no setting speaks for is listed.
  if (host_.open_handed_line) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!config_.com_set.at(i)) config_.com_present.at(i) = true;
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    uarts_.at(i) =
        std::make_unique<devices::Uart8250>(kComBases.at(i), kComIrqs.at(i), *pic_, *clock_);
    uarts_.at(i)->attach(host_.lines.at(i).get());
    uarts_.at(i)->set_hold([this](LineDevice& line) { hold_for_room(line); });
    if (config_.com_present.at(i)) {
      map_ports(kComBases.at(i), static_cast<uint16_t>(kComBases.at(i) + 7), uarts_.at(i).get(),
                uarts_.at(i).get());
      mem_.write16(bda::at(static_cast<uint16_t>(bda::kComBase + i * 2)), kComBases.at(i));
    }
  }
  pit_speaker_ = std::make_unique<devices::PitSpeaker>(*clock_, host_.speaker.get());
  map_ports(0x40, 0x43, pit_speaker_.get());
  map_ports(0x61, 0x61, pit_speaker_.get());
  cga_status_ = std::make_unique<devices::CgaStatus>(*clock_);
  if (config_.adapter == VideoAdapter::Colour) map_ports(0x3DA, 0x3DA, cga_status_.get());

  const uint16_t colour_bits = config_.adapter == VideoAdapter::Monochrome ? 0x30 : 0x20;
  const auto serial_count = static_cast<uint16_t>(
      std::count(config_.com_present.begin(), config_.com_present.end(), true));
  mem_.write16(bda::at(bda::kEquipment),
               static_cast<uint16_t>(0x0002 | colour_bits | (serial_count << 9)));

  if (host_.console) host_.console->set_clock(clock_.get());
  for (auto& line : host_.lines) {
    if (line) line->set_clock(clock_.get());
  }

  video_ = std::make_unique<bios::Video>(*this);
  keyboard_ = std::make_unique<bios::Keyboard>(*this);
  dos_files_ = std::make_unique<dos::DosFiles>(*this);
  dos_ = std::make_unique<dos::DosSystem>(*this);
  // From here the environment lives in its DOS block, where the program and its children
  // read it: the host's copy is let go for the rest of the run.
  std::vector<std::string>().swap(config_.environment);
  install_all_services(*this);
}

Machine::~Machine() = default;

void Machine::map_ports(uint16_t first, uint16_t last, devices::IoDevice* device,
                        devices::Uart8250* uart) {
  auto at = std::find(devices_.begin(), devices_.end(), device);
  if (at == devices_.end()) {
    at = devices_.insert(devices_.end(), device);
    uart_of_slot_.push_back(uart);
  }
  const auto slot = static_cast<uint8_t>(at - devices_.begin() + 1);
  for (uint32_t p = first; p <= last; ++p) ports_.at(p) = slot;
}

// ---- Entry, time and waiting ----

inline void Machine::enter_quickly() {
  if (virtual_clock_ || entries_until_check_ == 0) {
    enter_and_look();
    return;
  }
  --entries_until_check_;
  if (pic_->has_request()) deliver_interrupts();
}

void Machine::enter() {
  enter_quickly();
}

void Machine::enter_and_look() {
  if (virtual_clock_) {
    const Micros t = clock_->now() + kCallCost;
    clock_->advance_to(t);
    look_at_host_and_devices(t);
    if (pic_->has_request()) deliver_interrupts();
    return;
  }
  const Micros t = clock_->now();
  pace_entry_checks(t);
  if (t >= next_due_) look_at_host_and_devices(t);
  if (pic_->has_request()) deliver_interrupts();
}

void Machine::look_at_host_and_devices(Micros now) {
  ++host_looks_;
  pump_host(false);
  for (auto& uart : uarts_) uart->pump(now);
  if (virtual_clock_) return;
  // Nothing needs an entry's look before the next host look or a UART's next change of its
  // own; the host look itself comes at most every kHostPumpInterval.
  next_due_ = last_host_pump_ + kHostPumpInterval;
  for (const auto& uart : uarts_) {
    if (auto c = uart->next_change()) next_due_ = std::min(next_due_, *c);
  }
}

void Machine::pace_entry_checks(Micros now) {
  // As many entries before the next reading as came in the last kEntryCheckInterval, growing
  // at most fourfold at a time; a slower program is read at every entry again at once.
  const int64_t since = std::max<int64_t>((now - last_entry_check_).count(), 1);
  last_entry_check_ = now;
  const auto fit = static_cast<uint64_t>(entries_per_check_) *
                   static_cast<uint64_t>(kEntryCheckInterval.count()) /
                   static_cast<uint64_t>(since);
  entries_per_check_ = static_cast<uint32_t>(std::clamp<uint64_t>(
      fit, 1, std::min<uint64_t>(kMostEntriesPerCheck, uint64_t{entries_per_check_} * 4)));
  entries_until_check_ = entries_per_check_ - 1;
}

void Machine::pump_host(bool force) {
  const Micros t = clock_->now();
  if (!force && !virtual_clock_ && t - last_host_pump_ < kHostPumpInterval) return;
  last_host_pump_ = t;
  // On a virtual clock this comes at every entry: each step is called only when it has work.
  if (t >= next_timer_tick_) keep_timer_ticks();
  if (host_.signals) take_end_request();
  if (!force && t - last_host_look_ >= kHostLookInterval) look_at_host();
  if (!host_.console || host_.console->may_have_keys()) keyboard_->pump();
  if (t - last_present_ >= kPresentInterval) present();
}

void Machine::look_at_host() {
  last_host_look_ = clock_->now();
  if (host_.console) host_.console->take_input();
  for (auto& line : host_.lines) {
    if (line) line->look();
  }
  lines_worked();
}

void Machine::present() {
  last_present_ = clock_->now();
  if (host_.console) host_.console->present(video_view());
}

VideoView Machine::video_view() const {
  return video_->view();
}

CivilTime Machine::local_time() {
  return shift_civil_time(clock_->wall(), local_offset_us_);
}

uint32_t Machine::bios_ticks() {
  note_clock_read();
  next_timer_tick_ = Micros{0};
  keep_timer_ticks();
  return static_cast<uint32_t>(mem_.read16(bda::at(bda::kTimerTicks))) |
         (static_cast<uint32_t>(mem_.read16(bda::at(bda::kTimerTicks + 2))) << 16);
}

void Machine::keep_timer_ticks() {
  const Micros t = clock_->now();
  if (t < next_timer_tick_) return;
  const int64_t of_day = local_time().micros_of_day();
  const uint32_t ticks = ticks_of_day(of_day);
  mem_.write16(bda::at(bda::kTimerTicks), static_cast<uint16_t>(ticks & 0xFFFF));
  mem_.write16(bda::at(bda::kTimerTicks + 2), static_cast<uint16_t>(ticks >> 16));
  next_timer_tick_ = t + Micros{next_tick_micros(of_day) - of_day};
}

void Machine::wait_for_answers_to_change() {
  const Micros t = clock_->now();
  Micros until = next_change_time();
  if (idle_.devices_only()) until = std::min(until, t + kDevicePollWake);
  wait_until(until);
}

Micros Machine::next_change_time() {
  const Micros t = clock_->now();
  Micros next = Micros::max();
  if (wake_each_second_ || t - last_clock_read_ <= kClockGlance) {
    const int64_t of_day = local_time().micros_of_day();
    next = t + Micros{next_second_micros(of_day) - of_day};
  }
  if (t - previous_clock_read_ <= kClockWatch) {
    // The next BIOS tick, when DOS's time of day moves.
    const int64_t of_day = local_time().micros_of_day();
    next = std::min(next, t + Micros{next_tick_micros(of_day) - of_day});
  }
  for (const auto* device : {static_cast<const devices::IoDevice*>(cga_status_.get()),
                             static_cast<const devices::IoDevice*>(pit_speaker_.get())}) {
    if (auto c = device->next_change()) next = std::min(next, *c);
  }
  for (const auto& uart : uarts_) {
    if (auto c = uart->next_change()) next = std::min(next, *c);
  }
  return std::max(next, t);
}

void Machine::wait_for_change() {
  wait_until(next_change_time());
}

void Machine::wait_until(Micros until) {
  idle_.waited();
  if (host_.console && host_.console->input_queued() && !keyboard_->full()) {
    pump_host(true);
    return;
  }
  // The screen is drawn once for each wait on the host, not for each key a paste brings.
  present();
  wait_on_host(until);
  for (auto& uart : uarts_) uart->unseen_bytes_woke();
  pump_host(true);
}

void Machine::list_wait_sources() {
  wait_sources_.clear();
  if (host_.signals) wait_sources_.push_back(host_.signals.get());
  if (host_.console) wait_sources_.push_back(host_.console.get());
  for (const auto& line : host_.lines) {
    if (line) wait_sources_.push_back(line.get());
  }
}

void Machine::wait_on_host(Micros until) {
  // An end the watcher already took in (while the console asked it for a new size) has had
  // its wake read: it is acted on now, or the wait would sleep through it.
  take_end_request();
  // What the lines gathered for their callers goes now, in one write each.
  if (host_.console) host_.console->before_wait();
  for (auto& line : host_.lines) {
    if (line) line->before_wait();
  }
  if (clock_->is_virtual()) {
    Micros target = until;
    bool scripted = false;
    for (const auto* s : wait_sources_) {
      if (auto e = s->next_event()) {
        target = std::min(target, std::max(*e, clock_->now()));
        scripted = true;
      }
    }
    if (target == Micros::max()) throw ScriptExhausted{};
    idle_unscripted_ = scripted ? Micros{0} : idle_unscripted_ + (target - clock_->now());
    if (idle_unscripted_ > kVirtualIdleLimit) throw ScriptExhausted{};
    clock_->advance_to(target);
    // No host wait tells what came meanwhile: the host is looked at.
    look_at_host();
    return;
  }
  if (!settled_) {
    // The first wait: what start-up took and let go goes back before the program sleeps.
    settled_ = true;
    give_back_freed_memory();
  }
  // Scripted keys (a headless console's) come on time, on the real clock too.
  for (const auto* s : wait_sources_) {
    if (const auto e = s->next_event()) until = std::min(until, std::max(*e, clock_->now()));
  }
  host::wait_for_input(wait_sources_, clock_->now(), until);
  lines_worked();
  // The devices too, at the next entry, whenever it comes.
  ++host_looks_;
  due_now();
  entries_per_check_ = 1;
}

void Machine::lines_worked() {
  for (auto& uart : uarts_) uart->line_worked();
}

void Machine::hold_for_room(LineDevice& line) {
  // Once the program is ending, what it still sends is queued beyond the bound: the end of the
  // run drains it.
  if (!running_ || ending_ || holding_) return;
  struct Holding {
    bool& flag;
    explicit Holding(bool& f) : flag(f) { flag = true; }
    ~Holding() { flag = false; }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
  } holding{holding_};
  while (!line.has_room()) {
    pump_host(true);
    take_priority_keys();
    line.look();  // what the caller takes now makes room; one who takes nothing is lost in time
    if (line.has_room()) break;
    wait_on_host(clock_->now() + kHoldLook);
    for (auto& uart : uarts_) uart->unseen_bytes_woke();
  }
}

void Machine::take_end_request() {
  // Once the exit chain runs the program is ending anyway: its steps are left to finish, and
  // the signal's code comes in when the host closes.
  if (!host_.signals || end_requested_ || !running_ || ending_) return;
  const auto code = host_.signals->end_code();
  if (!code) return;
  end_requested_ = true;  // once: the handler and the exit chain enter the machine again
  if (!end_request_handler_.is_null()) {
    Regs r;
    r.ax = static_cast<uint16_t>(*code);
    call_far(end_request_handler_, r);
  }
  halt(*code);
}

void Machine::set_priority_keys(std::vector<uint8_t> scan_codes, FarPtr handler) {
  priority_scans_ = std::move(scan_codes);
  priority_handler_ = handler;
  if (host_.console) host_.console->set_read_ahead(!priority_scans_.empty());
}

bool Machine::is_priority_key(uint16_t code) const {
  const auto ch = static_cast<uint8_t>(code & 0xFF);
  const auto scan = static_cast<uint8_t>(code >> 8);
  return (ch == 0 || ch == 0xE0) && scan != 0 &&
         std::find(priority_scans_.begin(), priority_scans_.end(), scan) != priority_scans_.end();
}

void Machine::take_priority_keys() {
  if (priority_handler_.is_null()) return;
  // The keyboard has put a priority key, or Ctrl-Break's key word, at the front of its
  // buffer; or, with the buffer full of what the program has not read, the key still waits
  // in the console.
  std::optional<uint16_t> key;
  if (const auto front = keyboard_->peek(); front && (*front == 0 || is_priority_key(*front))) {
    key = keyboard_->pop();
  } else if (host_.console) {
    if (const auto ahead = host_.console->take_ahead(
            [this](const KeyEvent& k) { return is_priority_key(k.code); })) {
      key = ahead->code;
    }
  }
  if (!key) return;
  Regs r;
  r.ax.set_l(static_cast<uint8_t>(*key >> 8));  // 0 for Ctrl-Break's key word
  call_far(priority_handler_, r);
}

void Machine::delay_ms(uint32_t ms) {
  const Micros until = clock_->now() + Micros{static_cast<int64_t>(ms) * 1000};
  while (clock_->now() < until) {
    enter();
    // Devices keep changing during a busy wait, and their interrupts are taken meanwhile.
    if (clock_->now() < until) wait_until(std::min(until, next_change_time()));
  }
}

// ---- Ports and interrupts ----

template <typename Device>
void Machine::device_touched(const Device& device) {
  // A device that changes by itself soon (a byte going out) is looked at when it does.
  if (virtual_clock_) return;
  if (auto c = device.next_change(); c && *c < next_due_) next_due_ = *c;
}

template <typename Device>
uint8_t Machine::read_port(Device& device, uint16_t port) {
  const uint8_t value = device.in8(port);
  device_touched(device);
  if (device.is_status_port(port)) {
    note_query(IdleDetector::kDevicePort | port, value);
  } else {
    idle_.activity();
  }
  return value;
}

template <typename Device>
void Machine::write_port(Device& device, uint16_t port, uint8_t value) {
  device.out8(port, value);
  device_touched(device);
}

uint8_t Machine::in8(uint16_t port) {
  enter_quickly();
  const uint8_t slot = port < ports_.size() ? ports_[port] : uint8_t{0};
  if (slot == 0) {
    idle_.activity();
    return 0xFF;
  }
  // A driver's byte out is a status read and a data write: the UART is called directly.
  if (devices::Uart8250* uart = uart_of_slot_[slot - 1U]) return read_port(*uart, port);
  return read_port(*devices_[slot - 1U], port);
}

void Machine::out8(uint16_t port, uint8_t value) {
  enter_quickly();
  idle_.activity();
  if (trace_.enabled) trace_.port_writes.push_back(PortWrite{clock_->now(), port, value});
  const uint8_t slot = port < ports_.size() ? ports_[port] : uint8_t{0};
  if (slot == 0) return;
  if (devices::Uart8250* uart = uart_of_slot_[slot - 1U]) {
    write_port(*uart, port, value);
  } else {
    write_port(*devices_[slot - 1U], port, value);
  }
}

FarPtr Machine::install_handler(ServiceFn handler) {
  handlers_.push_back(std::move(handler));
  return handler_address(handlers_.size() - 1);
}

void Machine::install_service(uint8_t n, ServiceFn service) {
  set_vector(n, install_handler(std::move(service)));
}

FarPtr Machine::vector(uint8_t n) const {
  return mem_.read_far(FarPtr{0, static_cast<uint16_t>(n * 4)});
}

void Machine::set_vector(uint8_t n, FarPtr target) {
  mem_.write_far(FarPtr{0, static_cast<uint16_t>(n * 4)}, target);
}

void Machine::call_far(FarPtr target, Regs& regs) {
  if (target.seg != memmap::kHandlerSeg || target.off % 4 != 0 ||
      target.off / 4U >= handlers_.size()) {
    // A jump into nowhere: on a PC the machine would hang or crash.
    std::fprintf(stderr, "machine: call to %04X:%04X, where no code is\n", target.seg, target.off);
    run_error(216, target);
  }
  // The handler stays in place even if it installs further handlers.
  const ServiceFn& handler = handlers_[target.off / 4U];
  handler(regs);
}

void Machine::intr(uint8_t n, Regs& regs) {
  enter();
  const bool was_enabled = interrupts_enabled_;
  if (!trace_.enabled) {
    call_far(vector(n), regs);
    interrupts_enabled_ = was_enabled;  // IRET restores the flags
    return;
  }
  const Regs in = regs;
  call_far(vector(n), regs);
  interrupts_enabled_ = was_enabled;
  trace_.interrupt_calls.push_back(InterruptCall{clock_->now(), n, in, regs});
}

void Machine::cli() {
  enter();
  interrupts_enabled_ = false;
}

void Machine::sti() {
  interrupts_enabled_ = true;
  enter();
}

void Machine::deliver_interrupts() {
  if (!interrupts_enabled_ || in_interrupt_) return;
  while (auto irq = pic_->pending()) {
    pic_->acknowledge(*irq);
    in_interrupt_ = true;
    interrupts_enabled_ = false;
    Regs regs;
    call_far(vector(static_cast<uint8_t>(8 + *irq)), regs);
    interrupts_enabled_ = true;
    in_interrupt_ = false;
  }
}

// ---- Ending ----

void Machine::end_program(int code, bool run_error, FarPtr where) {
  if (run_error) {
    run_error_code_ = code;
    run_error_where_ = where;
  }
  throw ProgramHalt{code};
}

void Machine::report_problem(Problem kind, std::string_view text, std::optional<uint16_t> node) {
  if (host_.problems) host_.problems->report(kind, text, node);
}

void Machine::write_run_error_line() {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", run_error_code_ % 1000,
                run_error_where_.seg, run_error_where_.off);
  const std::string_view text(line);
  const std::optional<uint16_t> node =
      door_status_.caller_known ? std::optional<uint16_t>(door_status_.node) : std::nullopt;
  report_problem(Problem::Failure, text.substr(0, text.size() - 2), node);
  for (const char* p = line; *p != '\0'; ++p) video_->write_tty(static_cast<uint8_t>(*p));
}

void Machine::finish_console() {
  if (host_.speaker) host_.speaker->finish(clock_->now());
  if (host_.console) host_.console->finish(video_view());
}

int Machine::run(const std::function<void()>& program) {
  running_ = true;
  ending_ = false;
  int code = 0;
  const auto guarded = [&](const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramHalt& halt) {
      code = halt.code;
    } catch (const ScriptExhausted&) {
      script_exhausted_ = true;
      code = 255;
    }
  };
  guarded(program);
  ending_ = true;
  exit_chain_.run([&](ExitChain::Step& step) { guarded(step); });
  if (run_error_code_ != 0) write_run_error_line();
  // How the process ends: a signal's code wins, as close_host gives it.
  int ended_with = code & 0xFF;
  if (host_.signals) {
    if (const auto asked = host_.signals->end_code()) ended_with = *asked & 0xFF;
  }
  update_door_status(
      [ended_with](DoorStatus& s) {
        s.exit_code = ended_with;
        // A page still ringing ended with the program: how, its exit code says.
        if (s.page_ringing) {
          s.page_ringing = false;
          s.page_outcome = page_outcome_at_end(ended_with);
        }
      },
      DoorEvent::Ended);
  finish_console();
  running_ = false;
  return code & 0xFF;
}

int Machine::close_host(int code) {
  for (auto& uart : uarts_) uart->attach(nullptr);
  for (auto& line : host_.lines) line.reset();
  list_wait_sources();
  if (host_.signals) {
    if (const auto asked = host_.signals->end_code()) return *asked & 0xFF;
  }
  return code;
}

}  // namespace machine

namespace machine {

std::optional<ChildTerminal> Machine::child_terminal() const {
  if (!host_.console) return std::nullopt;
  const std::optional<ChildTerminal> terminal = host_.console->child_terminal();
  if (!terminal) return std::nullopt;
  std::vector<int> line_fds;
  for (const auto& line : host_.lines) {
    if (!line) continue;
    const std::vector<int> fds = line->descriptors();
    line_fds.insert(line_fds.end(), fds.begin(), fds.end());
  }
  return host::without_lines(*terminal, line_fds);
}

void Machine::suspend_console() {
  present();
  // What the program sent its callers is on its way before a child runs, as a UART's bytes
  // would be on the wire: each line looks at its descriptor now.
  for (auto& line : host_.lines) {
    if (line) line->look();
  }
  lines_worked();
  if (host_.console) host_.console->suspend();
}

void Machine::resume_console() {
  if (host_.console) host_.console->resume();
  // The child may have taken keys or time: look at the host at once.
  pump_host(true);
}

}  // namespace machine

namespace machine {

void Machine::update_door_status(const std::function<void(DoorStatus&)>& change, DoorEvent event) {
  change(door_status_);
  door_status_.at = local_time();
  ++door_status_.revision;
  if (host_.console) host_.console->door_status_changed(door_status_, event);
  for (const auto& watcher : host_.watchers) watcher->door_status_changed(door_status_, event);
}

uint16_t Machine::hand_over_line(const LineHandoffRequest& request) {
  const auto index = static_cast<std::size_t>(request.com_index);
  if (index >= host_.lines.size()) return dos::error::kInvalidFunction;
  // A line the settings put there wins, nothing (none) included: the sysop said what the port is.
  if (host_.lines.at(index) || config_.com_set.at(index)) return dos::error::kDuplicateRedirection;
  if (!host_.open_handed_line) return dos::error::kInvalidFunction;
  std::unique_ptr<LineDevice> line;
  try {
    line = host_.open_handed_line(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "machine: the line handed over on descriptor %d cannot be used: %s\n",
                 request.fd, e.what());
    return dos::error::kGeneralFailure;
  }
  if (!line) return dos::error::kInvalidHandle;
  line->set_clock(clock_.get());
  host_.lines.at(index) = std::move(line);
  list_wait_sources();
  uarts_.at(index)->attach(host_.lines.at(index).get());
  return 0;
}

}  // namespace machine
