#pragma once
// Tells when a program is only waiting: it keeps asking the same questions (status ports,
// key tests, clock readings) and keeps getting the same answers, with nothing else done between.

#include <array>
#include <cstdint>

namespace machine {

class IdleDetector {
 public:
  // How many unchanged answers in a row mean the program is waiting.
  static constexpr int kThreshold = 12;
  // The questions that are reads of a device's status port carry this in their key's high
  // half (the port in the low half).
  static constexpr uint32_t kDevicePort = 0x10000;

  // A question (key) was answered; returns true when the program should now be made to wait.
  bool query(uint32_t key, uint64_t answer) {
    Slot& slot = slot_for(key);
    const bool same = slot.used && slot.key == key && slot.answer == answer;
    slot = Slot{true, key, answer};
    if (!same) {
      unchanged_ = 0;
      devices_only_ = true;
    }
    if ((key >> 16) != (kDevicePort >> 16)) devices_only_ = false;
    return same && ++unchanged_ >= kThreshold;
  }

  // The questions of the wait just asked for were all of devices' status ports: the program
  // waits on hardware (a bounded poll of a transmitter), not for a key, a byte or the clock.
  [[nodiscard]] bool devices_only() const { return devices_only_; }

  // The program did something other than ask.
  void activity() { unchanged_ = 0; }
  void waited() { unchanged_ = 0; }

 private:
  struct Slot {
    bool used = false;
    uint32_t key = 0;
    uint64_t answer = 0;
  };
  // The key's own slot: its hashed one, or the next that holds it or is free, so that two
  // questions a waiting loop asks in turn never take each other's place (a key test and a
  // UART's modem status share a hash). With every slot taken, the hashed one is reused.
  Slot& slot_for(uint32_t key) {
    const uint32_t home = (key * 2654435761U) >> 28;
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_.at((home + i) % slots_.size());
      if (!slot.used || slot.key == key) return slot;
    }
    return slots_.at(home);
  }

  std::array<Slot, 16> slots_{};
  int unchanged_ = 0;
  bool devices_only_ = true;
};

}  // namespace machine
