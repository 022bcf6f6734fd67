#include "term/door_input.h"

#include <algorithm>

#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "machine/bios_data_area.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/host_link.h"
#include "runtime/keys.h"

namespace term {
namespace {

// What one entry of the linked hot-key list takes of the program's heap: the scan code, the
// handler's address and the link to the next entry.
constexpr uint32_t kHotKeyEntryBytes = 1 + 4 + 4;
constexpr int kHeapExhausted = 203;
constexpr uint8_t kCallersBackspace = 0x7F;

}  // namespace

DoorInput::DoorInput(runtime::ConsoleFacility& crt, caller::TimeKeeping& time,
                     comm::PortLayer& port, comm::CallerPort& caller_port,
                     caller::TerminalSettings& settings)
    : crt_(crt), time_(time), port_(port), caller_port_(caller_port), settings_(settings) {
  // The deadline is also looked at once a second, for a door that waits with nobody typing.
  crt_.machine().wake_each_second(true);
}

void DoorInput::AddPending(std::string_view keys) {
  const std::size_t room = kPendingLimit - std::min(PendingInput.size(), kPendingLimit);
  PendingInput.append(keys.substr(0, room));
}

uint8_t DoorInput::TakePending() {
  const auto k = static_cast<uint8_t>(PendingInput.front());
  PendingInput.erase(0, 1);
  return k;
}

uint32_t DoorInput::TimerSecond() const {
  const machine::Memory& mem = crt_.machine().mem();
  const uint32_t ticks =
      mem.read16(machine::bda::at(machine::bda::kTimerTicks)) |
      (static_cast<uint32_t>(mem.read16(machine::bda::at(machine::bda::kTimerTicks + 2))) << 16);
  return machine::second_of_ticks(ticks);
}

bool DoorInput::KeyWaiting() {
  // The clock is read and compared on every 256th call, and whenever the BIOS tick count,
  // which costs only a look at memory, shows that a new second has begun since the last
  // check: a door that waits with nobody typing makes few calls.
  if (key_wait_counter_ == 0 || TimerSecond() != checked_second_) {
    time_.CheckDeadline();
    checked_second_ = TimerSecond();
  }
  ++key_wait_counter_;
  if (!settings_.LocalMode) {
    if (settings_.CarrierWatch && !port_.PortCarrier()) caller_port_.CarrierLost();
    if (port_.PortCharReady()) return true;
  }
  return crt_.KeyPressed() || !PendingInput.empty();
}

uint8_t DoorInput::GetKey() {
  time_.ReadClock();
  if (!PendingInput.empty()) return TakePending();
  for (;;) {
    if (!KeyWaiting()) {
      if (IdleProc) IdleProc();
      continue;
    }
    if (crt_.KeyPressed()) {
      KeySource = KeyFromLocal;
      const uint8_t k = crt_.ReadKey();
      if (k != 0) return k;
      const uint8_t scan = crt_.ReadKey();
      bool handled = false;
      for (const HotKeyEntry& entry : hot_keys_) {
        if (entry.scan_code != scan) continue;
        entry.handler();
        handled = true;
      }
      if (handled) continue;
      AddPending(std::string(1, static_cast<char>(scan)));
      return 0;
    }
    if (!settings_.LocalMode && port_.PortCharReady()) {
      KeySource = KeyFromPort;
      const uint8_t k = port_.PortReadChar();
      // Today's terminals send DEL for their Backspace key.
      return k == kCallersBackspace ? runtime::kKeyBackspace : k;
    }
    // A hot-key handler or the idle procedure queued keys while the door waited.
    if (!PendingInput.empty()) return TakePending();
  }
}

void DoorInput::AddHotKey(uint8_t scan_code, std::function<void()> handler) {
  machine::Pc& m = crt_.machine();
  if (!m.heap().allocate(kHotKeyEntryBytes)) m.run_error(kHeapExhausted);
  hot_keys_.push_back(HotKeyEntry{scan_code, std::move(handler)});
}

void DoorInput::SetPriorityKeys(std::string_view scan_codes) {
  machine::Pc& m = crt_.machine();
  if (priority_handler_.is_null()) {
    priority_handler_ = m.install_handler([this](machine::Regs& r) { RunPriorityKey(r.ax.l()); });
  }
  runtime::HostLink(m).SetPriorityKeys(scan_codes, priority_handler_);
}

void DoorInput::RunPriorityKey(uint8_t scan_code) {
  // Ctrl-Break has set the console's flag.
  if (scan_code == 0) {
    crt_.CheckBreak();
    return;
  }
  for (const HotKeyEntry& entry : hot_keys_) {
    if (entry.scan_code == scan_code) entry.handler();
  }
}

int32_t DoorInput::SecondsLeft() const {
  return time_.SecondsLeft();
}

}  // namespace term
