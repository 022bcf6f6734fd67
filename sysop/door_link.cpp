/*
 * Speaks the attach protocol with one door. take reads bytes, the decoder cuts them into frames,
 * and handle keeps the newest hello, status and screen and adds events for the caller. The other
 * way, the sending methods build a frame and pass it to queue, which writes at once what it can;
 * the rest goes when flush is called again. closed_ stops both directions and is never cleared, so
 * a closed link is of use just for what it last held.
 */
#include "sysop/door_link.h"

#include <array>

#include "machine/host/line_io.h"

namespace sysop {

using attach::MessageType;
using machine::host::IoOutcome;

namespace {

LinkEvent event(LinkEvent::Kind kind) {
  LinkEvent e;
  e.kind = kind;
  return e;
}

}  // namespace

DoorLink::DoorLink(std::string path, machine::host::UniqueFd fd, attach::ViewMode mode)
    : path_(std::move(path)), fd_(std::move(fd)), mode_(mode) {
  std::string hello;
  attach::put_client_hello(hello, attach::ClientHello{attach::kVersion, mode});
  queue(std::move(hello));
}

std::vector<LinkEvent> DoorLink::take() {
  std::vector<LinkEvent> events;
  std::array<uint8_t, 16384> buf{};
  while (!closed_) {
    const auto r = machine::host::read_some(fd_.get(), buf);
    if (r.outcome == IoOutcome::WouldBlock) break;
    if (r.outcome == IoOutcome::Closed) {
      closed_ = true;
      break;
    }
    for (std::size_t i = 0; i < r.bytes; ++i) {
      // A frame may be split between reads, so the decoder is a member and keeps its place from
      // one take to the next.
      if (auto frame = decoder_.feed(buf.at(i))) handle(*frame, events);
    }
    if (decoder_.failed()) closed_ = true;
    // Less than asked for: the socket is empty for now, and the next poll tells of more.
    if (r.bytes < buf.size()) break;
  }
  return events;
}

void DoorLink::handle(const attach::Frame& frame, std::vector<LinkEvent>& events) {
  switch (static_cast<MessageType>(frame.type)) {
    case MessageType::Hello:
      hello_ = attach::read_hello(frame.payload);
      // The high part of the version is the major: 0x0203 >> 8 is 2. A door that differs just in
      // the low byte is accepted.
      if (!hello_ || (hello_->version >> 8) != attach::kVersionMajor) {
        refusal_ = "the door speaks another version of the sysop console protocol";
        closed_ = true;
      }
      return;
    case MessageType::Status:
      if (auto s = attach::read_status(frame.payload)) {
        status_ = std::move(*s);
        status_time_ = std::chrono::steady_clock::now();
        // The event carries just the door_event; the rest is read through status(), which a later
        // status in the same take overwrites.
        LinkEvent e;
        e.door_event = status_->event;
        events.push_back(e);
      }
      return;
    case MessageType::Screen:
      if (auto s = attach::read_screen(frame.payload)) {
        screen_ = std::move(*s);
        events.push_back(event(LinkEvent::Kind::Screen));
      }
      return;
    case MessageType::ScreenUpdate:
      // An update changes a full image, so one that arrives before any Screen, or after Watch mode
      // dropped it, is passed over.
      if (auto c = attach::read_screen_update(frame.payload); c && screen_) {
        if (attach::apply(*screen_, *c)) events.push_back(event(LinkEvent::Kind::Screen));
      }
      return;
    case MessageType::Tone:
      if (const auto t = attach::read_tone(frame.payload)) {
        LinkEvent e = event(LinkEvent::Kind::Tone);
        e.tone = *t;
        events.push_back(e);
      }
      return;
    case MessageType::Bell:
      events.push_back(event(LinkEvent::Kind::Bell));
      return;
    case MessageType::Refused:
      refusal_ = frame.payload;
      closed_ = true;
      return;
    case MessageType::ShellStart:
      events.push_back(event(LinkEvent::Kind::ShellStart));
      return;
    case MessageType::ShellOutput: {
      LinkEvent e = event(LinkEvent::Kind::ShellOutput);
      e.bytes = frame.payload;
      events.push_back(std::move(e));
      return;
    }
    case MessageType::ShellEnd:
      events.push_back(event(LinkEvent::Kind::ShellEnd));
      return;
    default:
      return;  // a later version's news
  }
}

std::optional<int32_t> DoorLink::seconds_left(SteadyTime now) const {
  if (!status_ || !status_->seconds_left) return std::nullopt;
  // Whole seconds since the status came are taken off: 120 told 45.9 seconds ago gives 75. The
  // result goes below zero once the time has passed.
  const auto gone = std::chrono::duration_cast<std::chrono::seconds>(now - status_time_).count();
  return static_cast<int32_t>(*status_->seconds_left - gone);
}

void DoorLink::queue(std::string frame) {
  if (closed_) return;
  // With everything sent the buffer is replaced, so it does not grow; otherwise the frame goes
  // behind the unsent bytes, which keeps frames whole and in order.
  if (sent_ == out_.size()) {
    out_ = std::move(frame);
    sent_ = 0;
  } else {
    out_ += frame;
  }
  flush();
}

void DoorLink::flush() {
  while (has_output() && !closed_) {
    const auto* data = reinterpret_cast<const uint8_t*>(out_.data()) + sent_;
    const auto r = machine::host::send_some(fd_.get(), std::span(data, out_.size() - sent_));
    if (r.outcome == IoOutcome::WouldBlock) return;
    if (r.outcome == IoOutcome::Closed) {
      // The door has gone, or turned us away: what it said last is still there to read, and
      // the end of it closes the link.
      out_.clear();
      sent_ = 0;
      return;
    }
    // A send may take part of the data: with 60 of 100 bytes gone, the next one starts at byte 60.
    sent_ += r.bytes;
  }
}

void DoorLink::set_mode(attach::ViewMode mode) {
  mode_ = mode;
  // Without this, screen() would go on giving the old image after the return to watching.
  if (mode == attach::ViewMode::Watch) screen_.reset();
  std::string frame;
  attach::put_mode(frame, mode);
  queue(std::move(frame));
}

void DoorLink::send_key(uint16_t code) {
  std::string frame;
  attach::put_key(frame, code);
  queue(std::move(frame));
}

void DoorLink::send_break() {
  std::string frame;
  attach::put_empty(frame, MessageType::CtrlBreak);
  queue(std::move(frame));
}

void DoorLink::send_shell_input(std::string_view bytes) {
  std::string frame;
  attach::put_bytes(frame, MessageType::ShellInput, bytes);
  queue(std::move(frame));
}

void DoorLink::send_shell_window(int rows, int columns) {
  std::string frame;
  attach::put_shell_window(frame, rows, columns);
  queue(std::move(frame));
}

}  // namespace sysop
