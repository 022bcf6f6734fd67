#include "machine/devices/uart8250.h"

#include <algorithm>

#include "machine/devices/pic8259.h"

namespace machine::devices {
namespace {

constexpr uint32_t kUartClockBps = 115200;  // 1.8432 MHz crystal / 16
constexpr int64_t kBitsPerByte = 10;        // start, 8 data, stop

namespace ier {
constexpr uint8_t kReceivedData = 0x01;
constexpr uint8_t kThrEmpty = 0x02;
constexpr uint8_t kLineStatus = 0x04;
constexpr uint8_t kModemStatus = 0x08;
}  // namespace ier

namespace lcr {
constexpr uint8_t kTwoStopBits = 0x04;
constexpr uint8_t kParityOn = 0x08;
constexpr uint8_t kEvenParity = 0x10;
constexpr uint8_t kStickParity = 0x20;
constexpr uint8_t kBreak = 0x40;
constexpr uint8_t kDlab = 0x80;
}  // namespace lcr

namespace mcr {
constexpr uint8_t kDtr = 0x01;
constexpr uint8_t kRts = 0x02;
constexpr uint8_t kOut2 = 0x08;
}  // namespace mcr

namespace msr {
constexpr uint8_t kDeltaCts = 0x01;
constexpr uint8_t kDeltaDsr = 0x02;
constexpr uint8_t kRiTrailingEdge = 0x04;
constexpr uint8_t kDeltaDcd = 0x08;
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kRi = 0x40;
constexpr uint8_t kDcd = 0x80;
}  // namespace msr

constexpr uint8_t kNothingPending = 0x01;

}  // namespace

Uart8250::Uart8250(uint16_t base, int irq, Pic8259& pic, Clock& clock)
    : base_(base), irq_(irq), pic_(pic), clock_(clock) {}

void Uart8250::attach(LineDevice* line) {
  line_ = line;
  byte_times_ = line_ == nullptr || line_->pacing() == LinePacing::ByteTimes;
  line_settles_ = line_ != nullptr && line_->changes_only_at_host_work();
  line_worked();  // and the next pump is a whole one
  tx_awaiting_room_ = false;
  host_rx_.clear();
  // The line's status is first taken at the next entry, once the machine's clock runs.
  status_known_ = false;
  msr_deltas_ = 0;
  update_irq();
}

std::optional<Micros> Uart8250::byte_time() const {
  if (divisor_ == 0) return std::nullopt;
  return Micros{kBitsPerByte * 1'000'000 * divisor_ / kUartClockBps};
}

LineSettings Uart8250::settings() const {
  LineSettings s;
  s.bits_per_second = divisor_ == 0 ? 0 : kUartClockBps / divisor_;
  s.data_bits = static_cast<uint8_t>(5 + (lcr_ & 0x03));
  s.stop_bits = (lcr_ & lcr::kTwoStopBits) != 0 ? 2 : 1;
  if ((lcr_ & lcr::kParityOn) == 0) {
    s.parity = 'N';
  } else if ((lcr_ & lcr::kStickParity) != 0) {
    s.parity = (lcr_ & lcr::kEvenParity) != 0 ? 'S' : 'M';
  } else {
    s.parity = (lcr_ & lcr::kEvenParity) != 0 ? 'E' : 'O';
  }
  return s;
}

ModemStatus Uart8250::modem_status() const {
  return line_ != nullptr ? line_->status() : ModemStatus{};
}

void Uart8250::poll_modem_status() {
  const ModemStatus now = modem_status();
  if (!status_known_) {
    status_known_ = true;
    last_status_ = now;
    return;
  }
  if (now.cts != last_status_.cts) msr_deltas_ |= msr::kDeltaCts;
  if (now.dsr != last_status_.dsr) msr_deltas_ |= msr::kDeltaDsr;
  if (last_status_.ri && !now.ri) msr_deltas_ |= msr::kRiTrailingEdge;
  if (now.dcd != last_status_.dcd) msr_deltas_ |= msr::kDeltaDcd;
  last_status_ = now;
}

void Uart8250::pump_fully(Micros now) {
  pump_with([now] { return now; }, true);
  const bool rx_waiting = !claimed_ && !data_ready_ && !host_rx_.empty();
  idle_ = status_known_ && !tx_done_at_ && !tx_awaiting_room_ && tx_held_.empty() && !rx_waiting;
}

void Uart8250::pump_timed() {
  std::optional<Micros> now;
  pump_with(
      [&] {
        if (!now) now = clock_.now();
        return *now;
      },
      false);
}

// Everything that changes with time alone; now() reads the clock only where a byte is timed.
// At a register access the line is asked only what may have changed since it was last asked.
template <typename Now>
void Uart8250::pump_with(Now&& now, bool ask_line) {
  if (line_ != nullptr && (ask_line || !line_quiet_)) {
    while (auto byte = line_->read()) {
      host_rx_.push_back(*byte);
      if (claimed_) rx_unseen_ = true;
    }
  }
  if (ask_line || !status_quiet_) poll_modem_status();
  // A driver that claimed the port calls the line itself: it is asked every time.
  line_quiet_ = line_settles_ && !claimed_;
  status_quiet_ = line_quiet_;
  if (tx_done_at_ && now() >= *tx_done_at_) {
    tx_done_at_.reset();
    thre_interrupt_ = true;  // THR has just become empty
  }
  if (tx_awaiting_room_ && line_ != nullptr && line_->has_room()) {
    tx_awaiting_room_ = false;
    thre_interrupt_ = true;
  }
  if (const auto bt = byte_time()) {
    if (!tx_held_.empty()) {  // the baud clock runs again
      if (line_ != nullptr) {
        for (const uint8_t b : tx_held_) line_->write(b);
        status_quiet_ = false;  // a write can find the caller gone, or fill the line
        room_known_ = false;
      }
      if (byte_times_) {
        tx_done_at_ = now() + *bt * static_cast<int64_t>(tx_held_.size());
      } else {
        tx_done_at_.reset();
        thre_interrupt_ = true;
      }
      tx_held_.clear();
    }
    // Received bytes keep the programmed speed on every line: a driver written for a real
    // 8250 empties its ring at that pace, and a burst arriving all at once must not overrun it.
    // A byte after a quiet spell moves in at once.
    if (!claimed_ && !data_ready_ && !host_rx_.empty() && now() >= rx_ready_at_) {
      rbr_ = host_rx_.front();
      host_rx_.pop_front();
      data_ready_ = true;
      rx_ready_at_ = now() + *bt;
    }
  }
  update_irq();
}

std::optional<Micros> Uart8250::next_timed_change() const {
  std::optional<Micros> next;
  if (claimed_ && rx_unseen_) return clock_.now();
  if (tx_done_at_ && byte_time()) next = *tx_done_at_;
  if (!claimed_ && !data_ready_ && !host_rx_.empty() && byte_time()) {
    const Micros due = std::max(rx_ready_at_, clock_.now());
    next = next ? std::min(*next, due) : due;
  }
  return next;
}

std::optional<Uart8250::Source> Uart8250::pending_source() const {
  // Line status errors are never raised, so that source never asks.
  if ((ier_ & ier::kReceivedData) != 0 && data_ready_) return Source::ReceivedData;
  if ((ier_ & ier::kThrEmpty) != 0 && thre_interrupt_) return Source::ThrEmpty;
  if ((ier_ & ier::kModemStatus) != 0 && msr_deltas_ != 0) return Source::ModemStatus;
  return std::nullopt;
}

void Uart8250::update_irq() {
  const bool level = (mcr_ & mcr::kOut2) != 0 && pending_source().has_value();
  if (level == irq_level_) return;
  irq_level_ = level;
  pic_.set_line(irq_, level);
}

void Uart8250::refresh_status() {
  poll_modem_status();
  status_quiet_ = line_settles_ && !claimed_;
  update_irq();
}

uint8_t Uart8250::read_register(uint16_t port) {
  if (static_cast<Reg>(port - base_) == Reg::Lsr && line_ != nullptr && hold_ && thr_empty() &&
      line_full()) {
    hold_(*line_);
    line_worked();
  }
  pump_by_itself();
  const bool dlab = (lcr_ & lcr::kDlab) != 0;
  uint8_t value = 0xFF;
  switch (static_cast<Reg>(port - base_)) {
    case Reg::Data:
      if (dlab) {
        value = static_cast<uint8_t>(divisor_ & 0xFF);
      } else {
        value = rbr_;
        data_ready_ = false;
      }
      break;
    case Reg::Ier:
      value = dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
      break;
    case Reg::Iir: {
      const auto source = pending_source();
      value = source ? static_cast<uint8_t>(source.value()) : kNothingPending;
      if (source == Source::ThrEmpty) thre_interrupt_ = false;
      break;
    }
    case Reg::Lcr:
      value = lcr_;
      break;
    case Reg::Mcr:
      value = mcr_;
      break;
    case Reg::Lsr:
      value = line_status();
      break;
    case Reg::Msr: {
      const ModemStatus s = last_status_;
      value = msr_deltas_;
      if (s.cts) value |= msr::kCts;
      if (s.dsr) value |= msr::kDsr;
      if (s.ri) value |= msr::kRi;
      if (s.dcd) value |= msr::kDcd;
      msr_deltas_ = 0;
      break;
    }
    case Reg::Scratch:
      value = scratch_;
      break;
  }
  update_irq();
  return value;
}

void Uart8250::write_register(uint16_t port, uint8_t value) {
  pump_by_itself();
  const bool dlab = (lcr_ & lcr::kDlab) != 0;
  switch (static_cast<Reg>(port - base_)) {
    case Reg::Data:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        write_thr(value);
      }
      break;
    case Reg::Ier:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        // Enabling the THR-empty interrupt while THR is empty asks at once.
        if ((value & ier::kThrEmpty) != 0 && (ier_ & ier::kThrEmpty) == 0 && thr_empty()) {
          thre_interrupt_ = true;
        }
        ier_ = static_cast<uint8_t>(
            value & (ier::kReceivedData | ier::kThrEmpty | ier::kLineStatus | ier::kModemStatus));
      }
      break;
    case Reg::Iir:
      break;  // the 8250 has no FIFO control register
    case Reg::Lcr:
      write_lcr(value);
      break;
    case Reg::Mcr:
      write_mcr(value);
      break;
    case Reg::Lsr:
    case Reg::Msr:
      break;
    case Reg::Scratch:
      scratch_ = value;
      break;
  }
  update_irq();
}

void Uart8250::write_thr(uint8_t value) {
  thre_interrupt_ = false;
  const auto bt = byte_time();
  if (!bt) {
    tx_held_.push_back(value);
    tx_done_at_ = Micros::max();
    return;
  }
  if (!byte_times_) {
    send_paced_by_host(value);
    return;
  }
  // A byte written while one is still going out queues behind it rather than being lost.
  const Micros now = clock_.now();
  const Micros start = !tx_done_at_ || now >= *tx_done_at_ ? now : *tx_done_at_;
  tx_done_at_ = start + *bt;
  if (line_ != nullptr) {
    line_->write(value);
    status_quiet_ = false;
    room_known_ = false;
  }
}

void Uart8250::send_paced_by_host(uint8_t value) {
  // The host line paces the bytes: THR is empty again while it has room.
  const LineDevice::SendOutcome sent = line_->send(value);
  if (sent.worked) status_quiet_ = false;  // a write can find the caller gone
  tx_awaiting_room_ = !sent.room;
  room_known_ = line_settles_ && !claimed_;
  thre_interrupt_ = !tx_awaiting_room_;
}

void Uart8250::write_lcr(uint8_t value) {
  const uint8_t changed = lcr_ ^ value;
  lcr_ = value;
  if ((changed & lcr::kBreak) != 0 && line_ != nullptr) {
    line_->set_break((value & lcr::kBreak) != 0);
    line_worked();
  }
  if ((value & lcr::kDlab) != 0 || divisor_ == 0) return;
  // Leaving the divisor latch (or changing the frame) commits the line's settings.
  const LineSettings s = settings();
  const bool same = configured_ && configured_->bits_per_second == s.bits_per_second &&
                    configured_->data_bits == s.data_bits && configured_->parity == s.parity &&
                    configured_->stop_bits == s.stop_bits;
  if (same) return;
  configured_ = s;
  if (line_ != nullptr) {
    line_->configure(s);
    line_worked();
  }
}

void Uart8250::write_mcr(uint8_t value) {
  const uint8_t changed = mcr_ ^ value;
  mcr_ = static_cast<uint8_t>(value & 0x1F);
  if (line_ == nullptr) return;
  if ((changed & mcr::kDtr) != 0) line_->set_dtr((value & mcr::kDtr) != 0);
  if ((changed & mcr::kRts) != 0) line_->set_rts((value & mcr::kRts) != 0);
  if ((changed & (mcr::kDtr | mcr::kRts)) != 0) line_worked();
}

}  // namespace machine::devices
