#pragma once
// The one host wait behind every machine wait: blocks until one of the sources' descriptors
// is readable or the machine time until has come.

#include <vector>

#include "machine/clock.h"
#include "machine/wait_source.h"

namespace machine::host {

void wait_for_input(const std::vector<const WaitSource*>& sources, Micros now, Micros until);

}  // namespace machine::host
