#pragma once
// The door's one key stream: the sysop's keyboard and the caller's port merged, with keys
// queued by the program itself (PendingInput) coming first. While it waits it runs the two
// watchdogs (lost carrier, caller's time used up), hands idle turns to IdleProc, and runs
// the sysop's hot keys on extended local keys.

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "caller/terminal_settings.h"
#include "machine/far_ptr.h"

namespace runtime {
class ConsoleFacility;
}
namespace caller {
class TimeKeeping;
}
namespace comm {
class CallerPort;
class PortLayer;
}  // namespace comm

namespace term {

enum KeySourceKind : uint8_t { KeyFromPort = 0, KeyFromLocal = 1 };

struct HotKeyEntry {
  uint8_t scan_code = 0;
  std::function<void()> handler;
};

class DoorInput {
 public:
  static constexpr std::size_t kPendingLimit = 255;

  DoorInput(runtime::ConsoleFacility& crt, caller::TimeKeeping& time, comm::PortLayer& port,
            comm::CallerPort& caller_port, caller::TerminalSettings& settings);

  [[nodiscard]] bool KeyWaiting();
  // The next key; an extended local key is 0, then its scan code.
  uint8_t GetKey();
  // Hot keys are never removed; the same scan code may carry several handlers.
  void AddHotKey(uint8_t scan_code, std::function<void()> handler);
  // Hot keys (by scan code) that the sysop's keyboard gives ahead of keys typed before them,
  // and whose handlers, like Ctrl-Break, still act while the door waits for a caller who
  // takes no output.
  void SetPriorityKeys(std::string_view scan_codes);
  [[nodiscard]] int32_t SecondsLeft() const;

  // Appends to PendingInput, keeping its first 255 characters.
  void AddPending(std::string_view keys);

  std::string PendingInput;
  uint8_t KeySource = KeyFromPort;
  std::function<void()> IdleProc;
  [[nodiscard]] const std::list<HotKeyEntry>& HotKeyList() const { return hot_keys_; }

 private:
  uint8_t TakePending();
  // The second of the day that the BIOS tick count in the BIOS data area stands at.
  [[nodiscard]] uint32_t TimerSecond() const;
  // A priority key (0: Ctrl-Break) pressed while the machine holds the door for output.
  void RunPriorityKey(uint8_t scan_code);

  runtime::ConsoleFacility& crt_;
  caller::TimeKeeping& time_;
  comm::PortLayer& port_;
  comm::CallerPort& caller_port_;
  caller::TerminalSettings& settings_;
  // A handler may register keys while the list is walked: list entries stay put.
  std::list<HotKeyEntry> hot_keys_;
  uint8_t key_wait_counter_ = 0;
  // The second of the day, by the BIOS tick count, at the last deadline check.
  uint32_t checked_second_ = 0;
  machine::FarPtr priority_handler_{};
};

}  // namespace term
