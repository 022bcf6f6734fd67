#pragma once
// How long a step lasts: the looping player counts clock ticks, the single-pass player
// delays by milliseconds.

#include <cstdint>

namespace machine {
class Pc;
}
namespace runtime {
class ConsoleFacility;
}

namespace sound {

// Returns after (duration div 5) changes of the hundredths field of the DOS time of day have
// been seen; at least one reading follows the first, so 0 returns after that one reading.
void TickWait(machine::Pc& m, uint16_t duration);

// (duration x 10) modulo 65536 milliseconds, by the console facility's delay.
void DelayWait(runtime::ConsoleFacility& crt, uint16_t duration);

}  // namespace sound
