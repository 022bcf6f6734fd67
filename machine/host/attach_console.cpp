#include "machine/host/attach_console.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include "machine/host/attach_protocol.h"
#include "machine/host/console_socket.h"
#include "machine/host/cp437.h"
#include "machine/host/key_queue.h"
#include "machine/host/line_io.h"
#include "machine/host/shell_relay.h"

namespace machine::host {
namespace {

using attach::MessageType;
using attach::ViewMode;

// What a client may have waiting before it counts as not reading: several whole screens.
constexpr std::size_t kClientQueueLimit = 256 * 1024;
// Connections that have not said hello yet: a new one beyond these closes the oldest.
constexpr std::size_t kMaxWaitingHello = 16;
// Clients of the sysop group's members (other users than the door's).
constexpr std::size_t kMaxGroupClients = 32;
// Clients in all: past this, the door's own user's newest takes the place of its oldest.
constexpr std::size_t kMaxClients = 64;
// epoll's tags for what is not a client (clients are tagged by their serial, from 1).
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kTimerTag = UINT64_MAX;
// Keys the clients typed that the program has not taken yet; beyond this their sockets are
// not read until it takes some, so a paste waits in the socket rather than in memory.
constexpr std::size_t kKeyQueueLimit = 1024;
// How long the door's end waits for its clients to take the last status.
constexpr auto kFinishFlush = std::chrono::milliseconds(1000);

using SteadyClock = std::chrono::steady_clock;

class Client {
 public:
  Client(uint64_t serial, UniqueFd fd, PeerCredentials peer, SteadyClock::time_point deadline)
      : id(serial), hello_by(deadline), fd_(std::move(fd)), peer_(std::move(peer)) {}

  const uint64_t id;  // never used again in the door's life, unlike a descriptor
  const SteadyClock::time_point hello_by;

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const PeerCredentials& peer() const { return peer_; }

  attach::FrameDecoder decoder;
  bool greeted = false;
  uint16_t version = attach::kVersion;  // the client's, from its hello
  ViewMode mode = ViewMode::Watch;
  bool needs_screen = false;  // sent at the next present
  bool resync = false;        // output was dropped: status and screen anew once it catches up
  bool closing = false;
  bool watching_output = false;              // EPOLLOUT is asked for
  std::optional<attach::WindowSize> window;  // the client's terminal, for a shell

  [[nodiscard]] bool attached() const { return greeted && mode == ViewMode::Attach; }
  [[nodiscard]] bool has_output() const { return !queue_.empty(); }

  // Queues one frame; false when the client is too far behind and its output was dropped.
  bool enqueue(std::string frame) {
    // While resync is set, frames are refused, since screen changes make no sense to a client that
    // missed earlier ones; a full screen replaces them later.
    if (resync || closing) return false;
    // With 200 KiB queued, a frame of 60 KiB would make 260 KiB and pass the 256 KiB limit, so the
    // backlog goes and the new frame with it.
    if (queued_ + frame.size() > kClientQueueLimit) {
      // A frame that has started must still end, or the stream loses its framing.
      while (queue_.size() > (sent_ > 0 ? 1U : 0U)) {
        queued_ -= queue_.back().size();
        queue_.pop_back();
      }
      resync = true;
      return false;
    }
    queued_ += frame.size();
    queue_.push_back(std::move(frame));
    return true;
  }

  // Writes what the socket takes now.
  void flush() {
    while (!queue_.empty() && !closing) {
      const std::string& front = queue_.front();
      const auto* data = reinterpret_cast<const uint8_t*>(front.data()) + sent_;
      const IoResult r = send_some(fd_.get(), std::span(data, front.size() - sent_));
      if (r.outcome == IoOutcome::Closed) {
        closing = true;
      } else if (r.outcome == IoOutcome::WouldBlock) {
        // The queue and sent_ stay as they are, so the next flush goes on in the middle of the
        // frame.
        return;
      } else {
        sent_ += r.bytes;
        if (sent_ == front.size()) {
          queued_ -= front.size();
          queue_.pop_front();
          sent_ = 0;
        }
      }
    }
  }

  // Drops what has not started going, for a last word that must get through.
  void drop_unsent() {
    // The same cut as in enqueue: a front frame that has begun stays, to keep the framing.
    // Clearing resync afterwards lets enqueue accept the last word.
    while (queue_.size() > (sent_ > 0 ? 1U : 0U)) {
      queued_ -= queue_.back().size();
      queue_.pop_back();
    }
    resync = false;
  }

 private:
  UniqueFd fd_;
  PeerCredentials peer_;
  std::deque<std::string> queue_;
  std::size_t sent_ = 0;  // bytes of the front frame already written
  std::size_t queued_ = 0;
};

class AttachConsoleImpl;

// A typed key with its client's id. An id is kept rather than a pointer because the client may be
// gone by the time the program takes the key.
struct QueuedKey {
  KeyEvent key;
  uint64_t client = 0;  // who typed it
};

// Passes the program's tones to the console's clients. It keeps a reference to the console, which
// holds it as a member, and its set_tone is defined further down because it needs the whole
// console class.
class ToneRelay final : public SpeakerSink {
 public:
  explicit ToneRelay(AttachConsoleImpl& console) : console_(console) {}
  void set_tone(Micros at, uint32_t freq_hz) override;

 private:
  AttachConsoleImpl& console_;
};

class AttachConsoleImpl final : public AttachConsole {
 public:
  explicit AttachConsoleImpl(const AttachOptions& options)
      : options_(options), socket_(options.folder, options.sysop_group), relay_(*this) {
    epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    timer_ = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!epoll_.valid() || !timer_.valid()) {
      throw std::runtime_error(std::string("the sysop console: ") + std::strerror(errno));
    }
    watch(socket_.fd(), kListenTag, EPOLLIN, EPOLL_CTL_ADD);
    watch(timer_.get(), kTimerTag, EPOLLIN, EPOLL_CTL_ADD);
  }

  // An epoll descriptor is itself readable when something it watches is ready, so the host can
  // wait on this one descriptor while clients come and go.
  [[nodiscard]] int wake_fd() const override { return epoll_.get(); }
  void set_clock(const Clock* clock) override { clock_ = clock; }

  SpeakerSink& tone_relay() override { return relay_; }
  [[nodiscard]] std::string socket_path() const override { return socket_.path(); }
  [[nodiscard]] int clients() const override { return static_cast<int>(clients_.size()); }

  void present(const VideoView& view) override {
    if (ended_) return;
    const bool anyone =
        std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->attached(); });
    // With nobody attached there is no picture to keep up to date. Forgetting it makes the next
    // attach start from a full image.
    if (!anyone) {
      shown_.reset();
      return;
    }
    // A first picture, or one of another size or colour kind, goes out whole; otherwise just the
    // changes are sent.
    if (!shown_ || shown_->columns != view.columns || shown_->rows != view.rows ||
        shown_->monochrome != view.monochrome) {
      shown_ = attach::image_of(view);
      for (auto& c : clients_) {
        if (c->attached()) c->needs_screen = true;
      }
    } else if (differs(*shown_, view)) {
      // The changes are applied to shown_ before they are sent, so shown_ matches what a client
      // holds after applying the same frame. Clients with needs_screen are passed over here, as
      // the loop below sends them the updated picture whole.
      const attach::ScreenChanges changes = attach::changes_between(
          std::span(reinterpret_cast<const uint8_t*>(shown_->cells.data()), shown_->cells.size()),
          view);
      attach::apply(*shown_, changes);
      std::string frame;
      attach::put_screen_update(frame, changes);
      for (auto& c : clients_) {
        if (c->attached() && !c->needs_screen) send(*c, frame);
      }
    }
    for (auto& c : clients_) {
      // A client in resync keeps needs_screen for a later present, because enqueue would refuse
      // the frame now and the flag would be lost.
      if (c->attached() && c->needs_screen && !c->resync) {
        c->needs_screen = false;
        std::string frame;
        attach::put_screen(frame, *shown_);
        send(*c, std::move(frame));
      }
    }
    drop_closed();
  }

  // Tells everyone of a change in the number attached, as the overviews show it.
  void tell_attached_count() {
    const int now_attached = attached_count();
    if (now_attached == told_attached_ || ended_) return;
    told_attached_ = now_attached;
    broadcast_status(DoorEvent::Changed);
  }

  std::optional<KeyEvent> read_key() override {
    if (keys_.empty()) return std::nullopt;
    return take_key(keys_.begin());
  }

  // The sysop's priority keys and Ctrl-Break go ahead of what was typed before them.
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override {
    // The count spares a search through the queue when nothing in it may go ahead.
    if (keys_that_may_go_ahead_ == 0) return std::nullopt;
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      // The search runs from the oldest key, so several priority keys still come out in the order
      // they were typed, and the keys passed over keep their places.
      if (may_go_ahead(it->key) && wanted(it->key)) return take_key(it);
    }
    return std::nullopt;
  }

  [[nodiscard]] bool input_queued() const override { return !keys_.empty(); }

  void after_wait(bool woken) override {
    if (woken) take_input();
  }

  void take_input() override {
    if (ended_) return;
    close_overdue_hellos();
    std::array<epoll_event, 16> events{};
    const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < n; ++i) {
      const epoll_event& e = events.at(static_cast<std::size_t>(i));
      if (e.data.u64 == kListenTag) {
        accept_clients();
        continue;
      }
      if (e.data.u64 == kTimerTag) {
        uint64_t expiries = 0;
        // Only emptied: the overdue hellos are looked at whatever the count says.
        if (::read(timer_.get(), &expiries, sizeof expiries) < 0) expiries = 0;
        close_overdue_hellos();
        continue;
      }
      // By its serial: a client closed in this round and a new one on its descriptor differ.
      Client* c = find(e.data.u64);
      if (c == nullptr || c->closing) continue;
      if ((e.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) read_from(*c);
      if ((e.events & EPOLLOUT) != 0 && !c->closing) flush(*c, true);
    }
    drop_closed();
  }

  void bell() override { broadcast(frame_of(MessageType::Bell)); }

  // A child program (the sysop's shell) gets a pseudo-terminal relayed to the attached
  // client whose key started it; with none, no terminal at all.
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override {
    // The last key the program took decides whose terminal this is. Before a first key the id is
    // 0, which finds no client.
    const Client* c = find(last_key_client_);
    if (c == nullptr || !c->attached() || c->closing || ended_) return std::nullopt;
    // A repeated call for the same client returns the terminal already made; a different client
    // gets a new one. This const method creates it on demand, which is why pty_ and pty_client_
    // are mutable.
    if (!pty_ || pty_client_ != c->id) {
      // A client that has not told its window size gets 25 rows of 80 columns.
      const attach::WindowSize size = c->window.value_or(attach::WindowSize{25, 80});
      try {
        pty_ = open_pseudo_terminal(size.rows, size.columns);
      } catch (const std::runtime_error&) {
        return std::nullopt;
      }
      pty_client_ = c->id;
    }
    const int slave = pty_->slave.get();
    return ChildTerminal{slave, slave, slave, -1, true};
  }

  void suspend() override {
    if (!pty_) return;
    Client* c = find(pty_client_);
    // What the client has not taken yet goes first: the relay writes the socket itself.
    if (c != nullptr && !drain(*c)) c->closing = true;
    if (c == nullptr || c->closing) {
      pty_.reset();  // the shell starts hung up and ends at once
      return;
    }
    // From here the relay uses the client's descriptor and decoder, so bytes of a frame already
    // half received stay part of the same stream. The master end moves into the relay.
    shell_ = std::make_unique<ShellRelay>(c->fd(), c->decoder, std::move(pty_->master));
  }

  void resume() override {
    // No relay was started, because there was no terminal or its client was lost in suspend; a
    // leftover terminal is dropped.
    if (!shell_) {
      pty_.reset();
      return;
    }
    // The relay stops before it is asked whether the client was lost, and is destroyed before the
    // terminal. A lost client is just marked here and leaves the list at the next drop_closed.
    shell_->stop();
    if (Client* c = find(pty_client_); c != nullptr && shell_->client_lost()) c->closing = true;
    shell_.reset();
    pty_.reset();
  }

  void finish(const VideoView& last) override {
    if (ended_) return;
    // Set first, so that later calls of present, take_input, child_terminal and finish itself
    // return at once.
    ended_ = true;
    send_last_words();
    clients_.clear();
    socket_.remove();
    if (options_.last_screen) options_.last_screen(cp437::screen_text(last));
  }

  void door_status_changed(const DoorStatus& status, DoorEvent event) override {
    status_ = status;
    if (event == DoorEvent::ChatLine) return;  // the chat is on the screen already
    if (status.caller_known && named_node_ != status.node) {
      socket_.name_for_node(status.node);
      named_node_ = status.node;
    }
    broadcast_status(event);
    last_event_ = event;
  }

  void tone(Micros at, uint32_t freq_hz) {
    std::string frame;
    attach::put_tone(frame, attach::Tone{at.count(), freq_hz});
    broadcast(frame);
  }

 private:
  static std::string frame_of(MessageType type) {
    std::string frame;
    attach::put_empty(frame, type);
    return frame;
  }

  static bool differs(const attach::ScreenImage& shown, const VideoView& view) {
    // The size test must come before memcmp, which reads as many bytes as the shown image has; a
    // shorter view counts as different without being compared.
    return view.cursor_column != shown.cursor_column || view.cursor_row != shown.cursor_row ||
           view.cursor_shape != shown.cursor_shape || view.cells.size() < shown.cells.size() ||
           std::memcmp(view.cells.data(), shown.cells.data(), shown.cells.size()) != 0;
  }

  [[nodiscard]] Micros now() const { return clock_ != nullptr ? clock_->now() : Micros{0}; }

  void watch(int fd, uint64_t tag, uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    (void)::epoll_ctl(epoll_.get(), op, fd, &ev);
  }

  void rewatch(Client& c) {
    uint32_t events = reading_paused_ ? 0U : static_cast<uint32_t>(EPOLLIN);
    if (c.watching_output) events |= EPOLLOUT;
    watch(c.fd(), c.id, events, EPOLL_CTL_MOD);
  }

  [[nodiscard]] int attached_count() const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) {
      return c->attached() && !c->closing;
    }));
  }

  [[nodiscard]] std::string status_frame(DoorEvent event, uint16_t version) const {
    std::string frame;
    attach::put_status(frame, attach::report_of(status_, event, now(), attached_count()), version);
    return frame;
  }

  void broadcast_status(DoorEvent event) {
    const int attached = attached_count();
    told_attached_ = attached;
    std::string current;
    std::string first;  // for 1.0 clients
    for (auto& c : clients_) {
      if (!c->greeted) continue;
      std::string& frame = c->version <= attach::kVersion10 ? first : current;
      if (frame.empty()) frame = status_frame(event, c->version);
      send(*c, frame);
    }
  }

  // Connections that have not said hello in time are closed; the timer is set for the next.
  void close_overdue_hellos() {
    const auto now_steady = SteadyClock::now();
    std::optional<SteadyClock::time_point> next;
    for (auto& c : clients_) {
      if (c->greeted || c->closing) continue;
      if (c->hello_by <= now_steady) {
        c->closing = true;
      } else if (!next || c->hello_by < *next) {
        next = c->hello_by;
      }
    }
    itimerspec when{};
    if (next) {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*next - now_steady).count() + 1;
      when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    (void)::timerfd_settime(timer_.get(), 0, &when, nullptr);
  }

  void pause_reading(bool paused) {
    reading_paused_ = paused;
    for (auto& c : clients_) rewatch(*c);
  }

  void queue_key(const KeyEvent& key, uint64_t client) {
    keys_.push_back(QueuedKey{key, client});
    // Keys enter through here and leave through take_key, and both adjust this count, which must
    // equal the number of queued keys that may go ahead. Too low a count would hide a priority key
    // from take_ahead.
    if (may_go_ahead(key)) ++keys_that_may_go_ahead_;
  }

  KeyEvent take_key(const std::deque<QueuedKey>::iterator& it) {
    // Copied first, since the erase below destroys the queued key.
    const KeyEvent k = it->key;
    last_key_client_ = it->client;
    if (may_go_ahead(k)) --keys_that_may_go_ahead_;
    keys_.erase(it);
    // Reading stops at 1024 queued keys and starts again once 511 are left. The gap keeps the
    // clients' event masks from being switched with each key taken.
    if (reading_paused_ && keys_.size() < kKeyQueueLimit / 2) pause_reading(false);
    return k;
  }

  [[nodiscard]] Client* find(uint64_t id) const {
    for (const auto& c : clients_) {
      if (c->id == id) return c.get();
    }
    return nullptr;
  }

  // Writes the client's queue out, waiting a little for a slow reader; false when it would
  // not take it.
  static bool drain(Client& c) {
    // One deadline covers all the waiting, and each poll gets just what is left of it, so a client
    // that takes a few bytes at a time cannot stretch it.
    const auto until = std::chrono::steady_clock::now() + kFinishFlush;
    c.flush();
    while (c.has_output() && !c.closing) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{c.fd(), POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
      c.flush();
    }
    return !c.closing;
  }

  void accept_clients() {
    for (;;) {
      UniqueFd fd(::accept4(socket_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) break;
      const auto peer = peer_credentials(fd.get());
      if (!peer || !may_attach(*peer, ::geteuid(), options_.sysop_group)) {
        refuse(fd, peer);
        continue;
      }
      make_room_for_a_hello();
      auto c = std::make_unique<Client>(++last_client_id_, std::move(fd), *peer,
                                        SteadyClock::now() + options_.hello_time);
      watch(c->fd(), c->id, reading_paused_ ? 0U : static_cast<uint32_t>(EPOLLIN), EPOLL_CTL_ADD);
      std::string hello;
      attach::put_hello(hello,
                        attach::ServerHello{attach::kVersion, static_cast<uint32_t>(::getpid())});
      send(*c, std::move(hello));
      clients_.push_back(std::move(c));
    }
    close_overdue_hellos();
  }

  // Idle connections never keep a client out: the oldest of those still to say hello goes.
  void make_room_for_a_hello() {
    std::size_t waiting = 0;
    Client* oldest = nullptr;
    for (auto& c : clients_) {
      if (c->greeted || c->closing) continue;
      ++waiting;
      if (oldest == nullptr) oldest = c.get();
    }
    if (waiting >= kMaxWaitingHello && oldest != nullptr) oldest->closing = true;
  }

  // Whether a client that says hello may stay; the door's own user always may, and past the
  // limit its oldest client (watching ones first) makes room.
  bool admit(Client& c) {
    std::size_t in_all = 0;
    std::size_t group = 0;
    Client* oldest_own = nullptr;
    Client* oldest_own_watching = nullptr;
    const uid_t own = ::geteuid();
    for (auto& other : clients_) {
      if (!other->greeted || other->closing || other.get() == &c) continue;
      ++in_all;
      if (other->peer().uid != own) {
        ++group;
        continue;
      }
      if (oldest_own == nullptr) oldest_own = other.get();
      if (oldest_own_watching == nullptr && !other->attached()) oldest_own_watching = other.get();
    }
    if (c.peer().uid != own) return group < kMaxGroupClients && in_all < kMaxClients;
    if (in_all >= kMaxClients) {
      Client* gone = oldest_own_watching != nullptr ? oldest_own_watching : oldest_own;
      if (gone != nullptr) {
        std::string refusal;
        attach::put_bytes(refusal, MessageType::Refused,
                          "a newer client of the door's user took this one's place");
        send(*gone, std::move(refusal));
        gone->closing = true;
      }
    }
    return true;
  }

  void refuse(const UniqueFd& fd, const std::optional<PeerCredentials>& peer) {
    std::string frame;
    attach::put_bytes(frame, MessageType::Refused,
                      "this door's console is only for its own user" +
                          std::string(options_.sysop_group ? " and the sysop group" : ""));
    (void)send_some(fd.get(),
                    std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    if (!options_.log) return;
    const std::string who =
        peer ? "user " + std::to_string(peer->uid) + " (process " + std::to_string(peer->pid) + ")"
             : "a client whose user cannot be told";
    options_.log("sysop console: refused " + who + ": only the door's user" +
                 (options_.sysop_group ? " and the sysop group" : "") + " may attach");
  }

  void read_from(Client& c) {
    if (reading_paused_) return;
    std::array<uint8_t, 4096> buf{};
    // A bound per look, so one busy client cannot hold the door.
    for (int round = 0; round < 16 && !c.closing; ++round) {
      const IoResult r = read_some(c.fd(), buf);
      if (r.outcome == IoOutcome::Closed) {
        c.closing = true;
        return;
      }
      if (r.outcome == IoOutcome::WouldBlock) return;
      for (std::size_t i = 0; i < r.bytes && !c.closing; ++i) {
        if (auto frame = c.decoder.feed(buf.at(i))) handle(c, *frame);
        // Once the decoder has failed, the frame boundaries are lost, so the connection ends and
        // the rest of the buffer is skipped.
        if (c.decoder.failed()) c.closing = true;
      }
      // Checked after the whole buffer has been decoded, so bytes already taken from the socket
      // are not lost; the queue may therefore pass the limit by what one read holds.
      if (keys_.size() >= kKeyQueueLimit) {
        pause_reading(true);
        return;
      }
    }
  }

  void handle(Client& c, const attach::Frame& frame) {
    switch (static_cast<MessageType>(frame.type)) {
      case MessageType::ClientHello: {
        const auto hello = attach::read_client_hello(frame.payload);
        if (!hello || (hello->version >> 8) != attach::kVersionMajor) {
          std::string refusal;
          attach::put_bytes(refusal, MessageType::Refused,
                            "this door speaks version " + std::to_string(attach::kVersionMajor) +
                                " of the sysop console protocol");
          send(c, std::move(refusal));  // as far as it goes at once
          c.closing = true;
          return;
        }
        if (c.greeted) return;  // one hello a connection
        if (!admit(c)) {
          std::string refusal;
          attach::put_bytes(refusal, MessageType::Refused, "too many sysop clients on this door");
          send(c, std::move(refusal));
          c.closing = true;
          return;
        }
        c.greeted = true;
        c.version = hello->version;
        set_mode(c, hello->mode);
        send(c, status_frame(DoorEvent::Changed, c.version));
        tell_attached_count();
        return;
      }
      case MessageType::Mode:
        if (const auto mode = attach::read_mode(frame.payload); mode && c.greeted) {
          set_mode(c, *mode);
          tell_attached_count();
        }
        return;
      case MessageType::Key:
        if (const auto code = attach::read_key(frame.payload); code && c.greeted) {
          queue_key(KeyEvent{KeyEvent::Kind::Key, *code}, c.id);
        }
        return;
      case MessageType::CtrlBreak:
        if (c.greeted) queue_key(KeyEvent{KeyEvent::Kind::CtrlBreak, 0}, c.id);
        return;
      case MessageType::ShellWindow:
        c.window = attach::read_shell_window(frame.payload);
        return;
      default:
        return;  // not for this door
    }
  }

  static void set_mode(Client& c, ViewMode mode) {
    c.needs_screen = mode == ViewMode::Attach && c.mode != ViewMode::Attach;
    // Asking for Attach again while attached also brings a full screen, so a client can have its
    // picture redrawn. Choosing Watch clears the request.
    if (mode == ViewMode::Attach && c.mode == ViewMode::Attach) c.needs_screen = true;
    c.mode = mode;
  }

  void broadcast(const std::string& frame) {
    for (auto& c : clients_) {
      if (c->greeted) send(*c, frame);
    }
  }

  void send(Client& c, std::string frame) {
    if (c.closing) return;
    c.enqueue(std::move(frame));
    // Also runs when enqueue dropped the frame: the rest of a started frame still has to go, and
    // flush then asks for EPOLLOUT, the event that ends the resync.
    flush(c, false);
  }

  // writable: the socket has just said it takes more, so a client that fell behind has
  // caught up once its queue is out.
  void flush(Client& c, bool writable) {
    c.flush();
    if (!c.has_output() && c.resync && writable && !c.closing) {
      // It has caught up: what it missed comes as the status and the screen as they stand.
      c.resync = false;
      c.enqueue(status_frame(DoorEvent::Changed, c.version));
      if (c.attached()) {
        if (shown_) {
          std::string screen;
          attach::put_screen(screen, *shown_);
          c.enqueue(std::move(screen));
        } else {
          c.needs_screen = true;
        }
      }
      c.flush();
    }
    const bool want = c.has_output() || c.resync;
    if (want != c.watching_output && !c.closing) {
      c.watching_output = want;
      rewatch(c);
    }
  }

  void drop_closed() {
    const auto before = clients_.size();
    // Each closing client leaves epoll before it goes, while it is still whole.
    std::erase_if(clients_, [this](const std::unique_ptr<Client>& c) {
      if (!c->closing) return false;
      (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c->fd(), nullptr);
      return true;
    });
    if (clients_.size() != before) tell_attached_count();
  }

  // The Ended status (already queued by the machine) and what was before it, for a moment.
  void send_last_words() {
    for (auto& c : clients_) {
      if (c->resync && c->greeted) {
        c->drop_unsent();
        c->enqueue(status_frame(last_event_, c->version));
      }
      c->flush();
    }
    const auto until = std::chrono::steady_clock::now() + kFinishFlush;
    for (;;) {
      std::vector<pollfd> waiting;
      for (auto& c : clients_) {
        if (c->has_output() && !c->closing) waiting.push_back(pollfd{c->fd(), POLLOUT, 0});
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (waiting.empty() || left.count() <= 0) return;
      (void)::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
      for (auto& c : clients_) c->flush();
    }
  }

  AttachOptions options_;
  ConsoleSocket socket_;
  ToneRelay relay_;
  UniqueFd epoll_;
  UniqueFd timer_;  // the next connection's time to say hello
  const Clock* clock_ = nullptr;
  std::vector<std::unique_ptr<Client>> clients_;
  std::deque<QueuedKey> keys_;
  std::size_t keys_that_may_go_ahead_ = 0;
  uint64_t last_key_client_ = 0;  // whose key the program took last
  uint64_t last_client_id_ = 0;
  // The shell's terminal, made when the program asks for one, and its relay while it runs.
  mutable std::optional<PseudoTerminal> pty_;
  mutable uint64_t pty_client_ = 0;
  std::unique_ptr<ShellRelay> shell_;
  bool reading_paused_ = false;
  std::optional<attach::ScreenImage> shown_;  // the screen as attached clients have it
  DoorStatus status_;
  DoorEvent last_event_ = DoorEvent::Changed;
  std::optional<uint16_t> named_node_;
  int told_attached_ = 0;
  bool ended_ = false;
};

void ToneRelay::set_tone(Micros at, uint32_t freq_hz) {
  console_.tone(at, freq_hz);
}

// Sends each tone to two sinks. The first is owned and may be null, as when there is no sound
// card; the second is borrowed and must outlive this object.
class TeeSpeaker final : public SpeakerSink {
 public:
  TeeSpeaker(std::unique_ptr<SpeakerSink> first, SpeakerSink& second)
      : first_(std::move(first)), second_(second) {}
  void set_tone(Micros at, uint32_t freq_hz) override {
    if (first_) first_->set_tone(at, freq_hz);
    second_.set_tone(at, freq_hz);
  }

 private:
  std::unique_ptr<SpeakerSink> first_;
  SpeakerSink& second_;
};

}  // namespace

std::unique_ptr<AttachConsole> make_attach_console(const AttachOptions& options) {
  return std::make_unique<AttachConsoleImpl>(options);
}

std::unique_ptr<SpeakerSink> make_tee_speaker(std::unique_ptr<SpeakerSink> first,
                                              SpeakerSink& second) {
  return std::make_unique<TeeSpeaker>(std::move(first), second);
}

}  // namespace machine::host
