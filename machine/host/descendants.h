#pragma once
// A process's descendants, found in /proc by their parents, for a watchdog that must end
// everything a program left behind (in the background, or in sessions of their own). Made to
// run in a forked child: system calls only, no allocation.

#include <sys/types.h>

namespace machine::host {

// Sends signo to every living descendant of this process; the number signalled.
int signal_descendants(int signo);

}  // namespace machine::host
