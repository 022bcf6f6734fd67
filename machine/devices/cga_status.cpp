/*
 * Works out the status byte from machine time alone by locating the frame around a moment; each
 * port read also records its time, which decides whether waits are offered the next edge.
 */
#include "machine/devices/cga_status.h"

namespace machine::devices {
namespace {

// Frame n starts at floor(n * 1e6 / 70) us, so the frames keep exactly 70 a second.
Micros frame_start(int64_t n) {
  return Micros{n * 1'000'000 / CgaStatus::kFramesPerSecond};
}

int64_t frame_of(Micros t) {
  // Rounding can leave this one short: frame 1 starts at 14285 us, yet 14285 * 70 / 1000000 gives
  // 0, so the loop below steps up.
  int64_t n = t.count() * CgaStatus::kFramesPerSecond / 1'000'000;
  while (frame_start(n + 1) <= t) ++n;
  while (n > 0 && frame_start(n) > t) --n;
  return n;
}

}  // namespace

CgaStatus::CgaStatus(Clock& clock) : clock_(clock) {}

uint8_t CgaStatus::status_at(Micros t) {
  const bool retrace = t - frame_start(frame_of(t)) < kRetrace;
  return retrace ? static_cast<uint8_t>(kVerticalRetrace | kDisplayDisabled) : uint8_t{0};
}

Micros CgaStatus::next_edge_after(Micros t) {
  const int64_t n = frame_of(t);
  const Micros retrace_end = frame_start(n) + kRetrace;
  // At exactly 1200 us the retrace is already over, so the answer is 14285.
  return t < retrace_end ? retrace_end : frame_start(n + 1);
}

uint8_t CgaStatus::in8(uint16_t /*port*/) {
  last_read_ = clock_.now();
  return status_at(*last_read_);
}

void CgaStatus::out8(uint16_t /*port*/, uint8_t /*value*/) {}

std::optional<Micros> CgaStatus::next_change() const {
  const Micros now = clock_.now();
  if (!last_read_ || now - *last_read_ >= kWatching) return std::nullopt;
  return next_edge_after(now);
}

}  // namespace machine::devices
