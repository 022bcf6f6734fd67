#pragma once
// The one host wait behind every machine wait: blocks until one of the sources' descriptors
// is readable or the machine time until has come, then tells each source whether it was the
// one (WaitSource::after_wait).

#include <vector>

#include "machine/clock.h"
#include "machine/wait_source.h"

namespace machine::host {

void wait_for_input(const std::vector<WaitSource*>& sources, Micros now, Micros until);

}  // namespace machine::host
