/*
 * Brings the caller's port up at the start of a run and ends the run when the port or the carrier
 * fails. Both endings show a message, run the exit hook and halt, each with its own exit code. The
 * terminal settings steer it: LocalMode skips the port altogether, and CarrierWatch decides
 * whether a missing carrier matters.
 */
#include "comm/caller_port.h"

#include "caller/caller_record.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "comm/port_layer.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/host_link.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"

namespace comm {

CallerPort::CallerPort(machine::Pc& m, runtime::ConsoleFacility& crt, caller::TimeKeeping& time,
                       PortLayer& port, caller::TerminalSettings& terminal)
    : m_(m), crt_(crt), time_(time), port_(port), terminal_(terminal) {}

void CallerPort::OpenCallerPort(const caller::CallerRecord& record) {
  if (terminal_.LocalMode) return;
  const auto node = static_cast<uint16_t>(record.Node);
  if (!port_.PortCheck(static_cast<uint16_t>(record.ComPort))) {
    const std::string message = "Failure turning on comport: " + runtime::NumText(record.ComPort);
    runtime::HostLink(m_).ReportProblem(machine::Problem::Failure, message, node);
    crt_.SetTextAttr(runtime::LightRed);
    crt_.WriteLine(message);
    time_.RunExitHook();
    m_.halt(kPortFailureExitCode);
  }
  port_.PortOpen(static_cast<uint8_t>(record.ComPort), static_cast<uint32_t>(record.Baud), 8, 'N',
                 1);
  if (terminal_.CarrierWatch && !port_.PortCarrier()) {
    runtime::HostLink(m_).ReportProblem(
        machine::Problem::Failure,
        "No carrier on COM" + runtime::NumText(record.ComPort) + " at start", node);
    // Does not come back: CarrierWatch was found true just above, so CarrierLost goes on to halt.
    CarrierLost();
  }
}

void CallerPort::CarrierLost() {
  if (!terminal_.CarrierWatch) return;
  // Set before the exit hook runs, so that whatever reads LocalMode from here on finds the port
  // out of use.
  terminal_.LocalMode = true;
  crt_.WriteLine();
  crt_.SetTextAttr(runtime::Yellow);
  crt_.WriteLine("No carrier detected on remote comport (" + runtime::NumText(port_.OpenPort()) +
                 ")..  Exiting..");
  time_.RunExitHook();
  m_.halt(kCarrierLostExitCode);
}

}  // namespace comm
