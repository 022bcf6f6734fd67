#pragma once
// The page alert: a program of the sysop's (NATTERBY_PAGE_COMMAND) run whenever a page
// starts, to pass the page on (a desktop notice, a phone, mail).
//
// The program gets the page in its environment, never on a command line a shell reads:
// NATTERBY_NODE, NATTERBY_USER, NATTERBY_ALIAS and NATTERBY_REASON (the door's code page 437
// texts in UTF-8). It runs without a shell, in a session of its own, with no terminal, its
// input and output on /dev/null and none of the door's descriptors (the caller's line above
// all); a watchdog process ends it when its time is up, and with it everything it started,
// in the background or in sessions of their own (they come to the watchdog, a subreaper, when
// their parents end; the rest are found by their parents in /proc). The door only
// starts the watchdog, so neither a missing, failing nor slow program holds the page up.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/door_status.h"

namespace machine::host {

struct PageAlertOptions {
  std::vector<std::string> command;      // the program and its arguments
  std::vector<std::string> environment;  // the door's, "NAME=value" each
  std::chrono::seconds time_limit{30};
  // Why a program could not be started, a line each; none for nowhere.
  std::function<void(const std::string&)> log;
};

std::unique_ptr<DoorStatusWatcher> make_page_alert(PageAlertOptions options);

// The page's environment: environment with the four page variables set (any of theirs
// already there replaced).
std::vector<std::string> page_alert_environment(const std::vector<std::string>& environment,
                                                const DoorStatus& status);

}  // namespace machine::host
