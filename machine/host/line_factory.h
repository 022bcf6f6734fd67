#pragma once
// Opens what a NATTERBY_COMn setting attaches to a port.

#include <memory>
#include <string>

#include "machine/host/signal_watcher.h"
#include "machine/line_device.h"
#include "machine/settings.h"

namespace machine::host {

// Nothing for LineKind::None. A listening line waits here for its caller to connect, as the
// door is started for a caller who is already there. Throws SettingError, naming variable,
// when the line cannot be opened, and RunEndRequested when a signal ends the wait. The line
// keeps signals, when given, to cut its drain at the end after a signal.
std::unique_ptr<LineDevice> open_line(const ComLine& line, const std::string& variable,
                                      SignalWatcher* signals = nullptr);

}  // namespace machine::host
