// Callers on real lines: TCP (listening and connecting, telnet and raw), descriptors standing
// for the process's stdio or a socket from the BBS, a serial device on a pty, and the
// NATTERBY_COMn forms that choose them. Every peer is made here, on 127.0.0.1, socketpairs,
// pipes and ptys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/host_files.h"
#include "machine/host/host_setup.h"
#include "machine/host/line_codec.h"
#include "machine/host/line_output.h"
#include "machine/host/serial_line.h"
#include "machine/host/stream_line.h"
#include "machine/host/tcp_endpoints.h"
#include "machine/settings.h"

namespace machine::host {
namespace {

using Clock = std::chrono::steady_clock;

// Looks at the line as the machine does (a wait on its descriptor, the line told whether it
// woke the wait, then status and reads) until done says so; what the program would have read
// is added to got.
bool pump(LineDevice& line, std::string& got, const std::function<bool()>& done,
          int timeout_ms = 3000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (done()) return true;
    line.before_wait();
    if (const int fd = line.wake_fd(); fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      line.after_wait(::poll(&p, 1, 20) > 0);
    } else {
      ::usleep(1000);
      line.after_wait(false);
    }
    (void)line.status();
    while (auto b = line.read()) got.push_back(static_cast<char>(*b));
  }
  return done();
}

void send_text(LineDevice& line, std::string_view text) {
  for (const char c : text) line.write(static_cast<uint8_t>(c));
}

// Everything readable on fd now and within a short while after.
std::string drain(int fd, int quiet_ms = 50) {
  std::string got;
  std::array<char, 4096> buf{};
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, quiet_ms) > 0) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  return got;
}

std::array<UniqueFd, 2> socket_pair() {
  std::array<int, 2> fds{};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The caller's telnet client, on libtelnet as the door's side is.
class TelnetPeer {
 public:
  TelnetPeer(UniqueFd socket, bool binary) : fd_(std::move(socket)) {
    options_ = binary ? std::vector<telnet_telopt_t>{{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                     {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                     {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                     {-1, 0, 0}}
                      : std::vector<telnet_telopt_t>{{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                     {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                     {-1, 0, 0}};
    telnet_ = telnet_init(options_.data(), &TelnetPeer::on_event, 0, this);
  }
  ~TelnetPeer() { telnet_free(telnet_); }
  TelnetPeer(const TelnetPeer&) = delete;
  TelnetPeer& operator=(const TelnetPeer&) = delete;

  // Takes what came from the door: protocol answers go back at once.
  void take() {
    const std::string bytes = drain(fd_.get(), 5);
    wire += bytes;
    telnet_recv(telnet_, bytes.data(), bytes.size());
  }
  void send(std::string_view text) { telnet_send(telnet_, text.data(), text.size()); }
  void send_raw(std::string_view bytes) {
    ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string data;                  // the door's bytes as the caller's terminal gets them
  std::string wire;                  // everything that came, protocol and all
  std::vector<std::string> enabled;  // "WILL ECHO" from the door, "DO SGA" ...

 private:
  static void on_event(telnet_t* /*t*/, telnet_event_t* ev, void* user) {
    auto& self = *static_cast<TelnetPeer*>(user);
    const auto name = [](unsigned char opt) {
      switch (opt) {
        case TELNET_TELOPT_ECHO:
          return std::string("ECHO");
        case TELNET_TELOPT_SGA:
          return std::string("SGA");
        case TELNET_TELOPT_BINARY:
          return std::string("BINARY");
        default:
          return std::to_string(opt);
      }
    };
    switch (ev->type) {
      case TELNET_EV_SEND:
        // The test's socket takes these few bytes whole; a short write fails the test later.
        if (::write(self.fd_.get(), ev->data.buffer, ev->data.size) < 0) {
          self.data += "<write failed>";
        }
        break;
      case TELNET_EV_DATA:
        self.data.append(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_WILL:
        self.enabled.push_back("WILL " + name(ev->neg.telopt));
        break;
      case TELNET_EV_DO:
        self.enabled.push_back("DO " + name(ev->neg.telopt));
        break;
      default:
        break;
    }
  }

  UniqueFd fd_;
  std::vector<telnet_telopt_t> options_;
  telnet_t* telnet_ = nullptr;
};

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A door's telnet line on a TCP connection over loopback, with the caller's client on it.
struct TelnetCall {
  explicit TelnetCall(bool binary) {
    TcpListener listener("127.0.0.1", 0);
    UniqueFd client = connect_tcp("127.0.0.1", listener.port());
    line = std::make_unique<StreamLine>(listener.accept_caller(2000), make_telnet_codec());
    peer = std::make_unique<TelnetPeer>(std::move(client), binary);
    settle();
  }
  // Lets the negotiation run its course both ways.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      peer->take();
      (void)pump(
          *line, got, [] { return false; }, 10);
    }
  }
  std::unique_ptr<StreamLine> line;
  std::unique_ptr<TelnetPeer> peer;
  std::string got;  // what the program read
};

TEST(TelnetLine, NegotiatesCharacterModeEchoAndBinary) {
  TelnetCall call(true);
  const auto& on = call.peer->enabled;
  EXPECT_TRUE(has(on, "WILL ECHO"));
  EXPECT_TRUE(has(on, "WILL SGA"));
  EXPECT_TRUE(has(on, "DO SGA"));
  EXPECT_TRUE(has(on, "WILL BINARY"));
  EXPECT_TRUE(has(on, "DO BINARY"));
  // Options the door has no use for are refused.
  call.peer->wire.clear();
  call.peer->send_raw("\xFF\xFB\x1F\xFF\xFD\x18");  // WILL NAWS, DO TTYPE
  call.settle();
  (void)pump(
      *call.line, call.got, [] { return false; }, 20);
  call.peer->take();
  EXPECT_NE(call.peer->wire.find("\xFF\xFE\x1F"), std::string::npos);  // DONT NAWS
  EXPECT_NE(call.peer->wire.find("\xFF\xFC\x18"), std::string::npos);  // WONT TTYPE
  EXPECT_EQ(call.got, "");
  // Binary agreed: a bare CR goes as it is.
  call.peer->data.clear();
  send_text(*call.line, "a\rb");
  call.settle();
  EXPECT_EQ(call.peer->data, "a\rb");
}

TEST(TelnetLine, IacIsDoubledBothWaysAndCallersLineEndsReadAsCr) {
  TelnetCall call(true);
  call.peer->wire.clear();
  call.peer->data.clear();
  send_text(*call.line, "x\xFFy");
  call.settle();
  EXPECT_NE(call.peer->wire.find("x\xFF\xFFy"), std::string::npos);
  EXPECT_EQ(call.peer->data, "x\xFFy");

  call.peer->send_raw(
      "1\xFF\xFF"
      "2\r" +
      std::string(1, '\0') + "3\r\n4\r");
  call.peer->send_raw(std::string(1, '\0') + "5");  // CR NUL split over two reads
  ASSERT_TRUE(pump(*call.line, call.got, [&] { return call.got.size() >= 9; }));
  EXPECT_EQ(call.got,
            "1\xFF"
            "2\r3\r4\r5");
}

// What a peer sends reads the same however the network split it, a subnegotiation broken
// off by IAC and a byte other than SE included.
TEST(TelnetCodec, APeersBytesReadTheSameWholeOrOneAtATime) {
  const std::vector<std::string> streams{
      "a\xFF\xFF"
      "b\r\nc",
      "x\xFF\xFA\x18" + std::string(1, '\0') + "vt100\xFF\xF0y",  // a whole one
      "\xFF\xFAV\xFF\r\nv*\xFF\r\n\r\r\nv",
      "\xFF\xFAVVV\xFF\xF7\xFF\xFF\r\x0C\xFF\xFF\rN",
  };
  for (const std::string& stream : streams) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stream.data()),
                                         stream.size());
    std::deque<uint8_t> whole;
    std::deque<uint8_t> split;
    std::string answers_whole;
    std::string answers_split;
    const auto a = make_telnet_codec();
    const auto b = make_telnet_codec();
    a->decode(bytes, whole, answers_whole);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      b->decode(bytes.subspan(i, 1), split, answers_split);
    }
    EXPECT_EQ(whole, split) << stream;
    EXPECT_EQ(answers_whole, answers_split) << stream;
  }
}

TEST(TelnetLine, WithoutBinaryABareCrGoesAsCrNul) {
  TelnetCall call(false);
  EXPECT_FALSE(has(call.peer->enabled, "DO BINARY"));
  call.peer->wire.clear();
  send_text(*call.line, "a\rb\r\nc");
  call.settle();
  EXPECT_EQ(call.peer->wire, std::string("a\r\0b\r\nc", 7));
}

TEST(RawTcpLine, ConnectsAndPassesEveryByteAsItIsUntilThePeerCloses) {
  TcpListener listener("127.0.0.1", 0);
  StreamLine line(connect_tcp("127.0.0.1", listener.port()), make_raw_codec());
  UniqueFd peer = listener.accept_caller(2000);
  ASSERT_TRUE(peer.valid());
  EXPECT_TRUE(line.status().dcd);

  const std::string bytes("\xFF\r\0\n\x1B[2J", 8);
  send_text(line, bytes);
  std::string at_peer;
  ASSERT_TRUE(pump(line, at_peer, [&] { return (at_peer += drain(peer.get(), 5)).size() >= 8; }));
  EXPECT_EQ(at_peer, bytes);

  // Only the NUL of a telnet client's Enter (CR NUL) is taken out.
  ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), 8);
  std::string got;
  ASSERT_TRUE(pump(line, got, [&] { return got.size() >= 7; }));
  EXPECT_EQ(got, std::string("\xFF\r\n\x1B[2J", 7));

  peer.reset();
  ASSERT_TRUE(pump(line, got, [&] { return !line.status().dcd; }));
  EXPECT_EQ(line.wake_fd(), -1);  // a lost line wakes no wait
  line.write('x');                // and takes bytes without complaint
}

TEST(RawTcpLine, ACallersBurstArrivesWholeAndInOrder) {
  // Short sends, a look's worth and many looks' worth: each read size the line uses in turn.
  for (const std::size_t size : {std::size_t{300}, std::size_t{5000}, std::size_t{150'000}}) {
    auto [door_end, caller_end] = socket_pair();
    StreamLine line(std::move(door_end), make_raw_codec());
    std::string sent(size, '\0');
    for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    std::thread caller([&, fd = caller_end.get()] {
      for (std::size_t at = 0; at < sent.size();) {
        const ssize_t n = ::write(fd, sent.data() + at, sent.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
    std::string got;
    const bool all = pump(
        line, got, [&] { return got.size() >= size; }, 10'000);
    caller.join();
    ASSERT_TRUE(all) << size << ": " << got.size();
    EXPECT_EQ(got, sent) << size;
  }
}

TEST(ListeningLine, WaitsOnlyAsLongAsItIsTold) {
  TcpListener listener("127.0.0.1", 0);
  EXPECT_NE(listener.port(), 0);
  EXPECT_FALSE(listener.accept_caller(10).valid());
  EXPECT_THROW(TcpListener("127.0.0.1", listener.port()), std::runtime_error);  // port taken
}

TEST(StreamLine, AStalledCallerLosesNothing) {
  auto [door_end, caller_end] = socket_pair();
  const int small = 4096;
  (void)::setsockopt(door_end.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  (void)::setsockopt(caller_end.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const int caller = caller_end.get();
  StreamLine line(std::move(door_end), make_raw_codec());

  std::string sent;
  for (int i = 0; i < 300'000; ++i) sent.push_back(static_cast<char>('A' + i % 53));
  send_text(line, sent);
  line.service();
  EXPECT_GT(line.queued(), 100'000U);  // the caller reads nothing yet
  EXPECT_FALSE(line.has_room());       // the machine would hold the program now

  std::string at_caller;
  std::string ignored;
  ASSERT_TRUE(pump(
      line, ignored,
      [&] {
        at_caller += drain(caller, 1);
        return at_caller.size() >= sent.size();
      },
      10'000));
  EXPECT_EQ(at_caller, sent);
  EXPECT_EQ(line.queued(), 0U);
  EXPECT_TRUE(line.has_room());
  ::close(caller_end.release());
}

// A socket pair whose door end holds little in the system's buffers.
std::array<UniqueFd, 2> small_socket_pair() {
  auto ends = socket_pair();
  const int small = 4096;
  (void)::setsockopt(ends[0].get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  (void)::setsockopt(ends[1].get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  return ends;
}

TEST(StreamLine, ACallerWhoTakesNothingForTheStallLimitIsLost) {
  auto [door_end, caller_end] = small_socket_pair();
  StreamLine line(std::move(door_end), make_raw_codec());
  line.set_stall_limit(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  send_text(line, std::string(100'000, 'x'));
  std::string ignored;
  ASSERT_TRUE(pump(
      line, ignored, [&] { return !line.status().dcd; }, 10'000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(line.has_room());  // nothing more is held for a caller who is gone
}

TEST(StreamLine, DroppingDtrDropsWhatTheCallerHasNotTaken) {
  auto [door_end, caller_end] = small_socket_pair();
  StreamLine line(std::move(door_end), make_raw_codec());
  line.set_dtr(true);
  send_text(line, std::string(100'000, 'x'));
  line.service();
  line.set_dtr(false);
  const std::string got = drain(caller_end.get());
  EXPECT_GT(got.size(), 0U);
  EXPECT_LT(got.size(), 50'000U);  // then end of file
}

// A peer that takes what fd holds, a little at a time, until told to stop.
class SlowReader {
 public:
  SlowReader(int fd, std::chrono::milliseconds every) : fd_(fd), every_(every) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlowReader() {
    stop_ = true;
    thread_.join();
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  std::size_t taken() const { return taken_; }

 private:
  void run() {
    std::array<char, 1024> buf{};
    while (!stop_) {
      std::this_thread::sleep_for(every_);
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) taken_ += static_cast<std::size_t>(n);
    }
  }
  int fd_;
  std::chrono::milliseconds every_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> taken_{0};
  std::thread thread_;
};

TEST(OutputQueue, TheDrainGoesOnWhileTheCallerTakesBytesAndStopsWhenHeDoesNot) {
  auto [door_end, caller_end] = small_socket_pair();
  const NonBlockingMode nonblocking(door_end.get());
  OutputQueue queue;
  queue.tail().assign(40'000, 'x');
  {
    // 1 KiB every 20 ms: far longer in all than the 200 ms the drain gives a caller who
    // takes nothing.
    const SlowReader reader(caller_end.get(), std::chrono::milliseconds(20));
    EXPECT_TRUE(queue.drain(door_end.get(), DrainLimits{std::chrono::milliseconds(200)}));
  }
  queue.tail().assign(40'000, 'y');
  const auto start = Clock::now();
  EXPECT_FALSE(queue.drain(door_end.get(), DrainLimits{std::chrono::milliseconds(200)}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
}

// As the machine waits: the line is told first, then its descriptor is polled, then the line
// is told whether it woke the wait.
bool wakes_now(LineDevice& line) {
  line.before_wait();
  pollfd p{line.wake_fd(), POLLIN, 0};
  const bool woke = ::poll(&p, 1, 0) > 0;
  line.after_wait(woke);
  return woke;
}

// What the program writes is gathered and goes in one write as the machine waits, so an echo
// never waits for a tick and never wakes the wait; only the caller's input does.
TEST(StreamLine, OutputGoesAtTheWaitInOneWriteAndOnlyInputWakesIt) {
  auto ends = socket_pair();
  const int caller = ends[1].get();
  StreamLine line(std::move(ends[0]), make_raw_codec());
  EXPECT_FALSE(wakes_now(line));
  send_text(line, "echo");
  EXPECT_EQ(line.queued(), 4U);  // nothing is written per byte
  EXPECT_FALSE(wakes_now(line));
  EXPECT_EQ(line.queued(), 0U);
  EXPECT_EQ(drain(caller), "echo");
  ASSERT_EQ(::write(caller, "k", 1), 1);
  EXPECT_EQ(line.read(), std::nullopt);  // a read is the machine's look, not the program's
  EXPECT_TRUE(wakes_now(line));
  EXPECT_EQ(line.read(), uint8_t{'k'});
  EXPECT_FALSE(wakes_now(line));
  // Output past the threshold goes at once, without waiting for the wait.
  send_text(line, std::string(40'000, 'z'));
  EXPECT_LT(line.queued(), 40'000U);
}

TEST(StreamLine, QueuedOutputStillGoesWhenTheLineCloses) {
  auto [door_end, caller_end] = socket_pair();
  {
    StreamLine line(std::move(door_end), make_raw_codec());
    send_text(line, "goodbye");
  }
  EXPECT_EQ(drain(caller_end.get()), "goodbye");
}

// A socket the BBS handed over still has its caller when the door is done with it.
TEST(StreamLine, AHandedOverSocketIsLeftConnected) {
  auto ends = socket_pair();
  const int bbs_copy = ::dup(ends[0].get());
  ASSERT_GE(bbs_copy, 0);
  UniqueFd bbs(bbs_copy);
  {
    StreamLine line(std::move(ends[0]), make_raw_codec(), StreamLine::AtClose::LeaveConnection);
    send_text(line, "back to the BBS");
  }
  EXPECT_EQ(drain(ends[1].get()), "back to the BBS");
  ASSERT_EQ(::write(bbs.get(), "menu", 4), 4);  // the BBS carries on with its caller
  EXPECT_EQ(drain(ends[1].get()), "menu");
}

TEST(StreamLine, DroppingDtrAfterRaisingItHangsUp) {
  auto [door_end, caller_end] = socket_pair();
  StreamLine line(std::move(door_end), make_raw_codec());
  line.set_dtr(false);  // a driver setting up the port hangs up nobody
  EXPECT_TRUE(line.status().dcd);
  line.set_dtr(true);
  send_text(line, "bye");
  line.set_dtr(false);
  EXPECT_FALSE(line.status().dcd);
  EXPECT_EQ(drain(caller_end.get()), "bye");  // then end of file
  std::array<char, 4> buf{};
  EXPECT_EQ(::read(caller_end.get(), buf.data(), buf.size()), 0);
}

TEST(StdioLine, ReadsOneDescriptorWritesTheOtherAndLeavesBothOpen) {
  std::array<int, 2> to_door{};
  std::array<int, 2> from_door{};
  ASSERT_EQ(::pipe(to_door.data()), 0);
  ASSERT_EQ(::pipe(from_door.data()), 0);
  UniqueFd in(to_door[0]), feed(to_door[1]), out(from_door[1]), result(from_door[0]);
  const int in_flags = ::fcntl(in.get(), F_GETFL);
  {
    StreamLine line(in.get(), out.get(), make_raw_codec());
    // A telnet caller's Enter that the BBS passed on as it came, CR NUL, split over two reads;
    // a NUL anywhere else is the caller's.
    ASSERT_EQ(::write(feed.get(), "hi\r", 3), 3);
    std::string got;
    ASSERT_TRUE(pump(line, got, [&] { return got.size() >= 3; }));
    ASSERT_EQ(::write(feed.get(), "\0x\0\r\r\0", 6), 6);
    ASSERT_TRUE(pump(line, got, [&] { return got.size() >= 7; }));
    EXPECT_EQ(got, std::string("hi\rx\0\r\r", 7));
    send_text(line, "there");
    ASSERT_TRUE(pump(line, got, [&] { return line.queued() == 0; }));
    EXPECT_EQ(drain(result.get()), "there");

    feed.reset();  // end of file: the caller is gone
    ASSERT_TRUE(pump(line, got, [&] { return !line.status().dcd; }));
  }
  EXPECT_EQ(::fcntl(in.get(), F_GETFL), in_flags);  // as the BBS left it
  EXPECT_NE(::fcntl(out.get(), F_GETFD), -1);
}

TEST(StdioLine, AReaderGoneIsCarrierLostNotADeadProcess) {
  std::array<int, 2> to_door{};
  std::array<int, 2> from_door{};
  ASSERT_EQ(::pipe(to_door.data()), 0);
  ASSERT_EQ(::pipe(from_door.data()), 0);
  UniqueFd in(to_door[0]), feed(to_door[1]), out(from_door[1]);
  ::close(from_door[0]);
  StreamLine line(in.get(), out.get(), make_raw_codec());
  send_text(line, "anyone?");
  std::string got;
  EXPECT_TRUE(pump(line, got, [&] { return !line.status().dcd; }));
}

// A BBS that runs the door on a terminal: the caller's keys come as typed, not as edited
// lines, and nothing is echoed by the terminal; it is as it was after.
TEST(StdioLine, ATerminalIsRawWhileTheLineLives) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  UniqueFd far(master), near(slave);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0U);
  {
    StreamLine line(slave, slave, make_raw_codec());
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
    ASSERT_EQ(::write(master, "ab\x03", 3), 3);
    std::string got;
    ASSERT_TRUE(pump(line, got, [&] { return got.size() >= 3; }));
    EXPECT_EQ(got, "ab\x03");
    EXPECT_EQ(drain(master, 20), "");  // no echo from the terminal
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

class PtySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    master_ = UniqueFd(master);
    slave_ = slave;
    line_ = make_serial_line(UniqueFd(slave));
  }
  termios slave_settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }
  UniqueFd master_;
  int slave_ = -1;
  std::unique_ptr<LineDevice> line_;
};

// A pty keeps its own character size and parity (always 8 bits, none), so speed and stop
// bits are what it can show.
TEST_F(PtySerial, ConfigureSetsTheSpeed) {
  struct Case {
    LineSettings settings;
    speed_t speed;
    bool two_stop;
  };
  const std::vector<Case> cases{
      {{38400, 8, 'N', 1}, B38400, false}, {{2400, 7, 'E', 1}, B2400, false},
      {{9600, 8, 'O', 2}, B9600, true},    {{115200, 8, 'N', 1}, B115200, false},
      {{16457, 8, 'N', 1}, B9600, false},  // no such speed: the one below
  };
  for (const auto& c : cases) {
    line_->configure(c.settings);
    const termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.settings.bits_per_second;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.settings.bits_per_second;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.settings.bits_per_second;
  }
}

TEST_F(PtySerial, RawBytesBothWaysCarrierOnUntilTheFarSideCloses) {
  EXPECT_TRUE(line_->status().dcd);  // a pty has no modem lines: carrier is on
  line_->set_dtr(true);              // and modem control is nothing to it
  line_->set_break(true);
  line_->set_break(false);
  const std::string bytes("\xFF\r\n\x03\x11\x13", 6);
  send_text(*line_, bytes);
  std::string at_master;
  std::string got;
  ASSERT_TRUE(
      pump(*line_, got, [&] { return (at_master += drain(master_.get(), 5)).size() >= 6; }));
  EXPECT_EQ(at_master, bytes);  // raw: no CR/LF mapping, no flow control characters eaten
  ASSERT_EQ(::write(master_.get(), bytes.data(), bytes.size()), 6);
  ASSERT_TRUE(pump(*line_, got, [&] { return got.size() >= 6; }));
  EXPECT_EQ(got, bytes);
  // Enter from a telnet client behind a serial bridge: CR NUL reads as CR.
  ASSERT_EQ(::write(master_.get(), "\r\0a", 3), 3);
  ASSERT_TRUE(pump(*line_, got, [&] { return got.size() >= 8; }));
  EXPECT_EQ(got, bytes + "\ra");

  master_.reset();
  EXPECT_TRUE(pump(*line_, got, [&] { return !line_->status().dcd; }));
}

// A device the BBS opened and handed over keeps what the BBS set (its locked speed, its
// hang-up rule) while the door runs and gets exactly its settings back; a device the door
// opened itself takes the program's speed and never hangs up as it closes.
TEST(HandedSerialLine, KeepsTheBbsSettingsTheDoorsOwnTakesTheProgramsSpeed) {
  for (const SerialSetup setup : {SerialSetup::KeepTheBbsSettings, SerialSetup::TheDoorsOwn}) {
    const bool bbs = setup == SerialSetup::KeepTheBbsSettings;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const UniqueFd master_end(master);
    const UniqueFd slave_end(slave);
    termios bbs_settings{};
    ASSERT_EQ(::tcgetattr(slave, &bbs_settings), 0);
    (void)::cfsetspeed(&bbs_settings, B19200);
    bbs_settings.c_cflag |= HUPCL;
    bbs_settings.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &bbs_settings), 0);
    ASSERT_EQ(::tcgetattr(slave, &bbs_settings), 0);
    {
      auto line = make_serial_line(UniqueFd(::dup(slave)), setup);
      line->configure({38400, 8, 'N', 1});
      termios during{};
      ASSERT_EQ(::tcgetattr(slave, &during), 0);
      EXPECT_EQ(cfgetospeed(&during), bbs ? B19200 : B38400);
      EXPECT_EQ((during.c_cflag & HUPCL) != 0, bbs);
      EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0U);  // raw either way
      send_text(*line, "\r\n");
      std::string at_master;
      std::string got;
      ASSERT_TRUE(pump(*line, got, [&] { return (at_master += drain(master, 5)).size() >= 2; }));
      EXPECT_EQ(at_master, "\r\n");
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, bbs_settings.c_lflag);
    EXPECT_EQ(after.c_iflag, bbs_settings.c_iflag);
    EXPECT_EQ(after.c_oflag, bbs_settings.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), B19200);
    EXPECT_EQ(after.c_cflag,
              bbs ? bbs_settings.c_cflag : bbs_settings.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  }
}

// ---- The settings that choose a line ----

Settings read(const std::map<std::string, std::string>& env) {
  return read_settings([&](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ComLineSetting, Forms) {
  struct Case {
    std::string value;
    LineKind kind;
    std::string address;
    uint16_t port;
    bool telnet;
  };
  const std::vector<Case> cases{
      {"tcp-listen:2323", LineKind::TcpListen, "127.0.0.1", 2323, true},
      {"TCP-LISTEN:0.0.0.0:23,raw", LineKind::TcpListen, "0.0.0.0", 23, false},
      {"tcp-listen:[::1]:2323", LineKind::TcpListen, "::1", 2323, true},
      {"tcp:bbs.example:23", LineKind::TcpConnect, "bbs.example", 23, true},
      {"stdio", LineKind::Stdio, "", 0, false},
      {"stdio,telnet", LineKind::Stdio, "", 0, true},
      {"fd:5", LineKind::Fd, "", 0, true},
      {"fd:5,raw", LineKind::Fd, "", 0, false},
      {"serial:/dev/ttyS0", LineKind::Serial, "", 0, false},
      {"none", LineKind::None, "", 0, false},
  };
  for (const auto& c : cases) {
    const Settings s = read({{"NATTERBY_COM3", c.value}});
    const ComLine& line = s.host.com_lines.at(2);
    EXPECT_EQ(line.kind, c.kind) << c.value;
    EXPECT_EQ(line.address, c.address) << c.value;
    EXPECT_EQ(line.port, c.port) << c.value;
    EXPECT_EQ(line.telnet, c.telnet) << c.value;
    EXPECT_TRUE(s.machine.com_present.at(2)) << c.value;
  }
  EXPECT_EQ(read({{"NATTERBY_COM1", "fd:7"}}).host.com_lines[0].fd, 7);
  EXPECT_EQ(read({{"NATTERBY_COM1", "serial:/dev/ttyUSB0"}}).host.com_lines[0].path,
            "/dev/ttyUSB0");
  EXPECT_FALSE(read({{"NATTERBY_COM1", "absent"}}).machine.com_present[0]);
}

TEST(ComLineSetting, CharacterSetOfEachLine) {
  using C = CallerCharset;
  struct Case {
    std::string charset;  // NATTERBY_CHARSET, empty for none
    std::string value;
    bool telnet;
    CallerCharset line;
  };
  const std::vector<Case> cases{
      {"", "fd:5", true, C::Cp437},
      {"", "fd:5,utf8", true, C::Utf8},
      {"", "tcp:bbs.example:23,raw,utf8", false, C::Utf8},
      {"", "stdio,UTF8,telnet", true, C::Utf8},
      {"", "serial:/dev/ttyS0,utf8", false, C::Utf8},
      {"utf8", "stdio", false, C::Utf8},
      {"UTF-8", "tcp-listen:2323,cp437", true, C::Cp437},
      {"cp437", "fd:3", true, C::Cp437},
      {"auto", "stdio", false, C::Auto},
      {"auto", "fd:3,utf8", true, C::Utf8},
      {"Auto", "tcp-listen:2323,cp437", true, C::Cp437},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"NATTERBY_COM1", c.value}};
    if (!c.charset.empty()) env["NATTERBY_CHARSET"] = c.charset;
    const Settings s = read(env);
    EXPECT_EQ(s.host.com_lines[0].telnet, c.telnet) << c.charset << " " << c.value;
    EXPECT_EQ(s.host.com_lines[0].charset, c.line) << c.charset << " " << c.value;
  }
  // For lines handed over.
  EXPECT_EQ(read({{"NATTERBY_CHARSET", "utf8"}}).host.charset, C::Utf8);
  EXPECT_EQ(read({{"NATTERBY_CHARSET", "auto"}}).host.charset, C::Auto);
  for (const std::string value : {"fd:5,utf8,cp437", "fd:5,raw,telnet", "fd:5,", "fd:5,utf-8"}) {
    EXPECT_THROW((void)read({{"NATTERBY_COM1", value}}), SettingError) << value;
  }
  try {
    (void)read({{"NATTERBY_CHARSET", "latin1"}});
    ADD_FAILURE() << "accepted latin1";
  } catch (const SettingError& e) {
    EXPECT_STREQ(e.what(), "NATTERBY_CHARSET='latin1': expected cp437, utf8 or auto");
  }
}

TEST(ComLineSetting, BadFormsNameTheVariableAndTheForms) {
  for (const std::string value :
       {"tcp", "tcp:2323", "tcp-listen:", "tcp-listen:70000", "tcp-listen:0",
        "tcp-listen:x:", "stdio:1", "fd:", "fd:-1", "fd:x", "serial:ttyS0", "serial:/dev/ttyS0,raw",
        "tcp-listen:23,ssl", "none,raw"}) {
    try {
      (void)read({{"NATTERBY_COM2", value}});
      ADD_FAILURE() << "accepted " << value;
    } catch (const SettingError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("NATTERBY_COM2='" + value + "': expected ", 0), 0U) << what;
      EXPECT_NE(what.find("tcp-listen:PORT"), std::string::npos);
    }
  }
}

// The machine's host takes a line the BBS handed over (host link function 08h): a socket as a
// telnet or raw line, a terminal as the serial device it is, each in the callers' character
// set; a descriptor that is not open is no line.
TEST(ComLineSetting, HostSetupTakesALineTheBbsHandsOver) {
  HostBackends host = make_host_backends(read({{"NATTERBY_CONSOLE", "headless"},
                                               {"NATTERBY_SPEAKER", "none"},
                                               {"NATTERBY_CHARSET", "utf8"}}));
  ASSERT_TRUE(host.open_handed_line);
  auto ends = socket_pair();
  auto socket_line = host.open_handed_line({0, LineHandoff::RawStream, ends[0].release()});
  ASSERT_NE(socket_line, nullptr);
  EXPECT_EQ(socket_line->charset(), LineCharset::Utf8);
  send_text(*socket_line, "ok");
  std::string at_caller;
  std::string ignored;
  ASSERT_TRUE(pump(*socket_line, ignored,
                   [&] { return (at_caller += drain(ends[1].get(), 5)).size() >= 2; }));
  EXPECT_EQ(at_caller, "ok");  // raw: no telnet offers ahead of it

  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const UniqueFd master_end(master);
  auto serial_line = host.open_handed_line({0, LineHandoff::SerialDevice, slave});
  ASSERT_NE(serial_line, nullptr);
  EXPECT_TRUE(serial_line->status().dcd);
  EXPECT_EQ(serial_line->charset(), LineCharset::Utf8);

  EXPECT_EQ(host.open_handed_line({0, LineHandoff::TelnetSocket, 987}), nullptr);
}

TEST(ComLineSetting, HostSetupOpensTheLineOrSaysWhyNot) {
  auto ends = socket_pair();
  UniqueFd& door_end = ends[0];
  const int caller = ends[1].get();
  Settings s = read({{"NATTERBY_COM1", "fd:" + std::to_string(door_end.get()) + ",raw"},
                     {"NATTERBY_CONSOLE", "headless"},
                     {"NATTERBY_SPEAKER", "none"}});
  door_end.release();  // the line owns it now
  HostBackends host = make_host_backends(s);
  ASSERT_NE(host.lines[0], nullptr);
  EXPECT_EQ(host.lines[1], nullptr);
  send_text(*host.lines[0], "ok");
  std::string at_caller;
  std::string ignored;
  ASSERT_TRUE(
      pump(*host.lines[0], ignored, [&] { return (at_caller += drain(caller, 5)).size() >= 2; }));
  EXPECT_EQ(at_caller, "ok");

  const auto refused = [](const std::map<std::string, std::string>& env) {
    try {
      (void)make_host_backends(read(env));
    } catch (const SettingError& e) {
      return std::string(e.what());
    }
    return std::string("opened");
  };
  TcpListener taken("127.0.0.1", 0);
  EXPECT_NE(refused({{"NATTERBY_COM2", "tcp-listen:" + std::to_string(taken.port())},
                     {"NATTERBY_CONSOLE", "headless"},
                     {"NATTERBY_SPEAKER", "none"}})
                .find("NATTERBY_COM2: cannot listen on 127.0.0.1:"),
            std::string::npos);
  EXPECT_EQ(refused({{"NATTERBY_COM1", "fd:999"}, {"NATTERBY_CONSOLE", "headless"}}),
            "NATTERBY_COM1: descriptor 999 is not open");
  EXPECT_EQ(refused({{"NATTERBY_COM1", "stdio"}, {"NATTERBY_CONSOLE", "terminal"}})
                .rfind("NATTERBY_CONSOLE='terminal': ", 0),
            0U);
}

}  // namespace
}  // namespace machine::host
