/*
 * Plays a script of bytes and modem changes against the machine's clock and records what the
 * program does to the line. Nothing arrives by itself: each call compares the scripted times with
 * now(). Without a clock now() is the largest time, so reads and status calls find the whole
 * script due.
 */
#include "machine/host/scripted_line.h"

#include <algorithm>

namespace machine::host {

void ScriptedLine::add_bytes(Micros at, std::string_view bytes) {
  // read() looks only at the front of the queue, so bytes must be added in time order.
  for (const char c : bytes) add_byte(at, static_cast<uint8_t>(c));
}

void ScriptedLine::set_status_at(Micros at, ModemStatus status) {
  // upper_bound puts a change after those of equal time, so of two set for 100 the one added later
  // stands.
  const auto pos = std::upper_bound(status_changes_.begin(), status_changes_.end(), at,
                                    [](Micros t, const Timed<ModemStatus>& c) { return t < c.at; });
  status_changes_.insert(pos, Timed<ModemStatus>{at, status});
}

ModemStatus ScriptedLine::last_scripted_status() const {
  return status_changes_.empty() ? status_ : status_changes_.back().value;
}

void ScriptedLine::set_carrier_at(Micros at, bool on) {
  ModemStatus s = last_scripted_status();
  s.dcd = on;
  set_status_at(at, s);
}

std::string ScriptedLine::sent_text() const {
  std::string s;
  for (const auto& b : sent_) s.push_back(static_cast<char>(b.byte));
  return s;
}

void ScriptedLine::clear_records() {
  // The script and the current DTR, RTS and break states stay as they are.
  sent_.clear();
  signals_.clear();
  configured_.clear();
}

std::optional<uint8_t> ScriptedLine::read() {
  if (incoming_.empty() || incoming_.front().at > now()) return std::nullopt;
  const uint8_t byte = incoming_.front().value;
  incoming_.pop_front();
  return byte;
}

void ScriptedLine::stall_output(Micros until, std::size_t room_bytes) {
  stalled_until_ = until;
  stall_room_ = room_bytes;
}

void ScriptedLine::write(uint8_t byte) {
  sent_.push_back(Sent{now(), byte});
  // A byte written without room is still recorded; the check for zero keeps the unsigned count
  // from wrapping.
  if (stalled_until_ && now() < *stalled_until_ && stall_room_ > 0) --stall_room_;
}

bool ScriptedLine::has_room() {
  return !stalled_until_ || now() >= *stalled_until_ || stall_room_ > 0;
}

ModemStatus ScriptedLine::status() {
  const Micros t = now();
  // Applies every due change in turn, so the latest one due wins.
  while (!status_changes_.empty() && status_changes_.front().at <= t) {
    status_ = status_changes_.front().value;
    status_changes_.erase(status_changes_.begin());
  }
  return status_;
}

std::optional<ModemStatus> ScriptedLine::quiet_status() const {
  const Micros t = now();
  // Being const, this cannot take in due arrivals, so it gives no answer while one waits.
  if (!incoming_.empty() && incoming_.front().at <= t) return std::nullopt;
  if (!status_changes_.empty() && status_changes_.front().at <= t) return std::nullopt;
  return status_;
}

void ScriptedLine::set_dtr(bool on) {
  dtr_ = on;
  signals_.push_back(SignalChange{now(), Signal::Dtr, on});
}

void ScriptedLine::set_rts(bool on) {
  rts_ = on;
  signals_.push_back(SignalChange{now(), Signal::Rts, on});
}

void ScriptedLine::set_break(bool on) {
  break_ = on;
  signals_.push_back(SignalChange{now(), Signal::Break, on});
}

void ScriptedLine::configure(const LineSettings& settings) {
  configured_.push_back(Configured{now(), settings});
}

std::optional<Micros> ScriptedLine::next_event() const {
  const Micros t = clock_ != nullptr ? clock_->now() : Micros::min();
  std::optional<Micros> next;
  const auto consider = [&](Micros at) {
    // Strictly later than t: at 100, a byte due at 100 is passed over and a change at 150 is
    // returned.
    if (at > t && (!next || at < *next)) next = at;
  };
  // Bytes arrive in script order, so the first one still to come is the only candidate.
  for (const auto& b : incoming_) {
    if (b.at > t) {
      consider(b.at);
      break;
    }
  }
  for (const auto& c : status_changes_) consider(c.at);
  if (stalled_until_) consider(*stalled_until_);
  return next;
}

}  // namespace machine::host
