#pragma once
// A caller's line on a serial device through termios: speed and framing from the program's
// settings, DTR, RTS and break from the program, carrier, CTS, DSR and RI from the modem.
//
// A device without modem lines (a pty) answers no modem ioctl; it is taken as a modem that
// keeps carrier, CTS and DSR on, and the line is lost when its far side closes.
// The device's own settings come back when the line closes; closing never hangs up, so a
// BBS after the door still has its caller. Dropping DTR drops what is still queued; a device
// that takes nothing of the queue for a minute has lost its caller.

#include <cstdint>
#include <memory>
#include <string>

#include "machine/host/host_files.h"
#include "machine/host/signal_watcher.h"
#include "machine/line_device.h"

namespace machine::host {

// Who set the device up. The door's own device takes the speed and framing the program
// programs. A device the BBS opened and handed over keeps the speed, framing, flow control
// and hang-up rule the BBS gave it (the BBS knows the modem's locked rate), and gets exactly
// its settings back at the end.
enum class SerialSetup { TheDoorsOwn, KeepTheBbsSettings };

// Throws std::runtime_error when the device cannot be opened or is no terminal. signals, when
// given, cuts the drain at the end after a signal.
std::unique_ptr<LineDevice> open_serial_line(const std::string& path,
                                             SignalWatcher* signals = nullptr);
// On a descriptor already open, owned from now on.
std::unique_ptr<LineDevice> make_serial_line(UniqueFd device,
                                             SerialSetup setup = SerialSetup::TheDoorsOwn,
                                             SignalWatcher* signals = nullptr);

}  // namespace machine::host
