#include "web/door_bridge.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "machine/host/line_io.h"
#include "web/door_trust.h"

namespace web {

namespace asio = boost::asio;
using machine::host::IoOutcome;

FdWatch::FdWatch(asio::io_context& io, int fd) : descriptor_(io, fd) {}

FdWatch::~FdWatch() {
  *alive_ = false;
  boost::system::error_code ignored;
  descriptor_.cancel(ignored);
  (void)descriptor_.release();  // the descriptor is its owner's to close
}

void FdWatch::on_readable(std::function<void()> then) {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                         [alive = alive_, then = std::move(then)](boost::system::error_code ec) {
                           if (*alive && !ec) then();
                         });
}

void FdWatch::on_writable(std::function<void()> then) {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_write,
                         [alive = alive_, then = std::move(then)](boost::system::error_code ec) {
                           if (*alive && !ec) then();
                         });
}

// ---- DoorWatch ----

DoorWatch::DoorWatch(asio::io_context& io, DoorTrust trust, Handlers handlers)
    : io_(io),
      trust_(std::move(trust)),
      directory_(trust_.folders, trust_.sysop_group),
      handlers_(std::move(handlers)),
      poll_(io) {
  if (directory_.wake_fd() >= 0) {
    folder_watch_ = std::make_unique<FdWatch>(io_, directory_.wake_fd());
    watch_folders();
  }
  rescan();
}

void DoorWatch::watch_folders() {
  folder_watch_->on_readable([this] {
    (void)directory_.take_changes();
    rescan();
    watch_folders();
  });
}

void DoorWatch::rescan() {
  std::vector<std::unique_ptr<sysop::DoorLink>> links;
  for (auto& w : watched_) links.push_back(std::move(w.link));
  const std::size_t before = links.size();
  directory_.scan(links);
  for (const std::string& problem : directory_.take_problems()) {
    std::fprintf(stderr, "natterby-web: %s\n", problem.c_str());
  }
  // Links come back in their order; the new ones are at the end.
  std::vector<Watched> next;
  for (std::size_t i = 0; i < links.size(); ++i) {
    Watched w;
    w.link = std::move(links[i]);
    if (i < before) {
      w.watch = std::move(watched_[i].watch);
    } else if (auto why = door_refusal(trust_, w.link->path(), w.link->fd())) {
      std::fprintf(stderr, "natterby-web: %s skipped: %s\n", w.link->path().c_str(), why->c_str());
      continue;
    }
    next.push_back(std::move(w));
  }
  watched_ = std::move(next);
  for (std::size_t i = before; i < watched_.size(); ++i) arm(watched_[i]);
  if (directory_.needs_polling() && !polling_) poll_later();
}

void DoorWatch::poll_later() {
  polling_ = true;
  poll_.expires_after(std::chrono::seconds(2));
  poll_.async_wait([this](boost::system::error_code ec) {
    polling_ = false;
    if (ec) return;
    (void)directory_.take_changes();
    rescan();
  });
}

void DoorWatch::arm(Watched& w) {
  if (!w.watch) w.watch = std::make_unique<FdWatch>(io_, w.link->fd());
  sysop::DoorLink* link = w.link.get();
  w.watch->on_readable([this, link] { read(link); });
  if (link->has_output()) {
    w.watch->on_writable([link] { link->flush(); });
  }
}

void DoorWatch::read(sysop::DoorLink* link) {
  const auto events = link->take();
  const auto it = std::find_if(watched_.begin(), watched_.end(),
                               [&](const Watched& w) { return w.link.get() == link; });
  if (it == watched_.end()) return;
  const uint32_t pid = link->hello() ? link->hello()->pid : 0;
  bool changed = false;
  for (const auto& e : events) {
    switch (e.kind) {
      case sysop::LinkEvent::Kind::Status:
        changed = true;
        if (handlers_.status && link->status() && pid != 0) {
          attach::StatusReport s = *link->status();
          s.event = e.door_event;
          handlers_.status(pid, s);
        }
        break;
      case sysop::LinkEvent::Kind::Tone:
        if (handlers_.tone) handlers_.tone(pid, e.tone);
        break;
      case sysop::LinkEvent::Kind::Bell:
        if (handlers_.bell) handlers_.bell(pid);
        break;
      default:
        break;
    }
  }
  if (link->closed()) {
    const attach::StatusReport last = link->status().value_or(attach::StatusReport{});
    watched_.erase(it);
    if (handlers_.ended && pid != 0) handlers_.ended(pid, last);
    if (handlers_.changed) handlers_.changed();
    return;
  }
  // A door that took its node's name answers on a second link: the older link takes the new
  // path and the newer one goes (as natterby-sysop merges them).
  bool kept = true;
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    const auto& hi = watched_[i].link->hello();
    if (!hi) continue;
    for (std::size_t j = i + 1; j < watched_.size();) {
      const auto& hj = watched_[j].link->hello();
      if (hj && hj->pid == hi->pid) {
        watched_[i].link->set_path(watched_[j].link->path());
        if (watched_[j].link.get() == link) kept = false;
        watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
  if (kept) {
    const auto self = std::find_if(watched_.begin(), watched_.end(),
                                   [&](const Watched& w) { return w.link.get() == link; });
    if (self != watched_.end()) arm(*self);
  }
  if ((changed || !kept) && handlers_.changed) handlers_.changed();
}

std::vector<DoorWatch::Door> DoorWatch::doors() const {
  std::vector<Door> out;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& w : watched_) {
    if (!w.link->hello() || !w.link->status()) continue;
    Door d;
    d.pid = w.link->hello()->pid;
    d.path = w.link->path();
    d.status = *w.link->status();
    d.seconds_left = w.link->seconds_left(now);
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const Door& a, const Door& b) {
    return std::pair(!a.status.caller_known, a.status.node) <
           std::pair(!b.status.caller_known, b.status.node);
  });
  return out;
}

std::optional<std::string> DoorWatch::path_of(uint32_t pid) const {
  for (const auto& w : watched_) {
    if (w.link->hello() && w.link->hello()->pid == pid) return w.link->path();
  }
  return std::nullopt;
}

// ---- AttachedDoor ----

AttachedDoor::AttachedDoor(asio::io_context& io, machine::host::UniqueFd fd, Handlers handlers)
    : fd_(std::move(fd)), handlers_(std::move(handlers)), watch_(io, fd_.get()) {
  std::string hello;
  attach::put_client_hello(hello, attach::ClientHello{attach::kVersion, attach::ViewMode::Attach});
  queue(hello);
  read();
}

void AttachedDoor::read() {
  if (closed_ || paused_ || reading_) return;
  reading_ = true;
  watch_.on_readable([this] {
    reading_ = false;
    std::array<uint8_t, 16384> buf{};
    for (int round = 0; round < 8 && !closed_ && !paused_; ++round) {
      const auto r = machine::host::read_some(fd_.get(), buf);
      if (r.outcome == IoOutcome::WouldBlock) break;
      if (r.outcome == IoOutcome::Closed) {
        close("");
        return;
      }
      for (std::size_t i = 0; i < r.bytes && !closed_; ++i) {
        if (auto frame = decoder_.feed(buf.at(i))) handle(*frame);
      }
      if (closed_) return;
      if (decoder_.failed()) {
        close("the door's stream broke");
        return;
      }
    }
    read();
  });
}

void AttachedDoor::resume() {
  paused_ = false;
  read();
}

void AttachedDoor::handle(const attach::Frame& frame) {
  using attach::MessageType;
  switch (static_cast<MessageType>(frame.type)) {
    case MessageType::Hello: {
      const auto hello = attach::read_hello(frame.payload);
      if (!hello || (hello->version >> 8) != attach::kVersionMajor) {
        close("the door speaks another version of the sysop console protocol");
      }
      return;
    }
    case MessageType::Status:
      if (auto s = attach::read_status(frame.payload)) {
        status_ = *s;
        handlers_.status(*s);
      }
      return;
    case MessageType::Screen:
    case MessageType::ScreenUpdate:
    case MessageType::ShellOutput:
      handlers_.frame(std::string(1, static_cast<char>(frame.type)) + frame.payload);
      return;
    case MessageType::Tone:
      if (const auto t = attach::read_tone(frame.payload)) handlers_.tone(*t);
      return;
    case MessageType::Bell:
      handlers_.bell();
      return;
    case MessageType::ShellStart:
      handlers_.shell_start();
      return;
    case MessageType::ShellEnd:
      handlers_.shell_end();
      return;
    case MessageType::Refused:
      close(frame.payload);
      return;
    default:
      return;
  }
}

void AttachedDoor::close(std::string why) {
  if (closed_) return;
  closed_ = true;
  handlers_.closed(std::move(why));  // may end this object: nothing after it
}

void AttachedDoor::queue(const std::string& frame) {
  if (closed_ || out_.size() > (64U << 10)) return;  // a door not taking keys loses the surplus
  out_ += frame;
  flush();
}

void AttachedDoor::flush() {
  while (!out_.empty() && !closed_) {
    const auto* data = reinterpret_cast<const uint8_t*>(out_.data());
    const auto r = machine::host::send_some(fd_.get(), std::span(data, out_.size()));
    if (r.outcome == IoOutcome::WouldBlock) {
      if (!writing_) {
        writing_ = true;
        watch_.on_writable([this] {
          writing_ = false;
          flush();
        });
      }
      return;
    }
    if (r.outcome == IoOutcome::Closed) {
      out_.clear();  // what the door said last is still to read
      return;
    }
    out_.erase(0, r.bytes);
  }
}

void AttachedDoor::send_key(uint16_t code) {
  std::string f;
  attach::put_key(f, code);
  queue(f);
}

void AttachedDoor::send_break() {
  std::string f;
  attach::put_empty(f, attach::MessageType::CtrlBreak);
  queue(f);
}

void AttachedDoor::send_shell_input(std::string_view bytes) {
  std::string f;
  attach::put_bytes(f, attach::MessageType::ShellInput, bytes);
  queue(f);
}

void AttachedDoor::send_shell_window(int rows, int columns) {
  std::string f;
  attach::put_shell_window(f, rows, columns);
  queue(f);
}

}  // namespace web
