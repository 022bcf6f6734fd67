/*
 * Places queued frequency changes on a running count of samples. add() sets or corrects the offset
 * from machine time to stream position and queues the change; render() fills the buffer piece by
 * piece, switching the wave between pieces. rest() drops offset and queue but keeps the sample
 * count.
 */
#include "machine/host/tone_stream.h"

namespace machine::host {

ToneStream::ToneStream(uint32_t sample_rate_hz, uint32_t lead_samples, uint32_t idle_after_samples)
    : wave_(sample_rate_hz), lead_(lead_samples), idle_after_(idle_after_samples) {}

int64_t ToneStream::samples_of(Micros at) const {
  return at.count() * static_cast<int64_t>(wave_.sample_rate_hz()) / 1'000'000;
}

void ToneStream::add(Micros at, uint32_t freq_hz) {
  const int64_t t = samples_of(at);
  if (!offset_) offset_ = rendered_ + lead_ - t;
  // Changes come as the program makes them, so one due far beyond the lead time means the
  // machine's clock runs ahead of the card.
  const int64_t due = t + *offset_;
  // With a lead of 1000 and 5000 rendered, a change due at 7500 passes the limit of 7000: the
  // offset drops by 1500 and it lands at 6000.
  if (due > rendered_ + 2 * static_cast<int64_t>(lead_)) *offset_ -= due - (rendered_ + lead_);
  pending_.push_back(Change{at, freq_hz});
}

void ToneStream::render(std::span<int16_t> out) {
  const int64_t start = rendered_;
  const auto end = start + static_cast<int64_t>(out.size());
  int64_t cursor = start;
  while (!pending_.empty()) {
    const Change& change = pending_.front();
    int64_t at = samples_of(change.at) + *offset_;
    if (at < cursor) {
      *offset_ += cursor - at;
      at = cursor;
    }
    if (at >= end) break;
    wave_.render(out.subspan(static_cast<std::size_t>(cursor - start),
                             static_cast<std::size_t>(at - cursor)));
    const bool was_silent = wave_.silent();
    wave_.set_hz(change.freq_hz);
    // Only the step from sound to silence counts, so a repeated zero does not restart the idle
    // time.
    if (wave_.silent() && !was_silent) silent_from_ = at;
    cursor = at;
    pending_.pop_front();
  }
  wave_.render(out.subspan(static_cast<std::size_t>(cursor - start)));
  rendered_ = end;
}

bool ToneStream::idle() const {
  if (!pending_.empty() || !wave_.silent()) return false;
  return !offset_ || rendered_ - silent_from_ >= idle_after_;
}

void ToneStream::rest() {
  offset_.reset();
  pending_.clear();
  wave_.set_hz(0);
}

}  // namespace machine::host
