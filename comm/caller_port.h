#pragma once
// Opening the caller's port at start-up, and ending the run when the caller's carrier is gone.

#include <cstdint>

namespace machine {
class Pc;
}
namespace runtime {
class ConsoleFacility;
}
namespace caller {
struct CallerRecord;
class TimeKeeping;
struct TerminalSettings;
}  // namespace caller

namespace comm {

class PortLayer;

class CallerPort {
 public:
  static constexpr int kPortFailureExitCode = 1;
  static constexpr int kCarrierLostExitCode = 3;

  CallerPort(machine::Pc& m, runtime::ConsoleFacility& crt, caller::TimeKeeping& time,
             PortLayer& port, caller::TerminalSettings& terminal);

  // Checks and opens the record's port (8 data bits, no parity, 1 stop bit) unless the caller
  // is local; a port that cannot be used ends the run with code 1, a missing carrier with 3.
  void OpenCallerPort(const caller::CallerRecord& record);
  // Reports the lost carrier and ends the run with code 3; does nothing when the carrier is
  // not watched.
  void CarrierLost();

 private:
  machine::Pc& m_;
  runtime::ConsoleFacility& crt_;
  caller::TimeKeeping& time_;
  PortLayer& port_;
  caller::TerminalSettings& terminal_;
};

}  // namespace comm
