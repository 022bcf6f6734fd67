#pragma once
// Which multitasker the door runs under, found once at start-up, and giving the rest of a
// time slice back to it while the door waits.

#include <cstdint>

namespace machine {
class Pc;
}

namespace runtime {

enum MultitaskerKindValue : uint8_t {
  kMultitaskerNone = 1,
  kMultitaskerOs2 = 2,
  kMultitaskerDesqView = 3,
  kMultitaskerWindows = 4,
};

class Multitasker {
 public:
  explicit Multitasker(machine::Pc& m);

  void DetectMultitasker();
  void GiveUpTimeSlice();

  [[nodiscard]] uint8_t MultitaskerKind() const { return kind_; }
  bool SliceEnabled = true;

 private:
  machine::Pc& m_;
  uint8_t kind_ = kMultitaskerNone;
};

}  // namespace runtime
