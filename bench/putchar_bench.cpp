// The door's output on the real clock, with the sysop watching: PutChar into a counting port
// (the door's own cost per byte) on plain text, on text dense with colour codes and on a mixed
// text of every code, to ANSI and AVATAR callers with code page 437 or UTF-8 terminals; and
// the whole path - the port layer, the FOSSIL or the UART driver, the machine and the host
// line - to a caller on a TCP socket, beside the raw socket written in large blocks.
//
//   build/release/bench/putchar_bench --benchmark_filter=Counting
//   build/release/bench/putchar_bench --benchmark_filter=Socket

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "caller/terminal_settings.h"
#include "comm/port_driver.h"
#include "door/modules.h"
#include "machine/host/line_codec.h"
#include "machine/host/stream_line.h"
#include "machine/host/tcp_endpoints.h"
#include "term/door_output.h"
#include "testing/test_machine.h"

namespace {

// The caller's port as a counter: the cost measured is the door's, not a line's.
class CountingDriver final : public comm::PortDriver {
 public:
  bool PortCheck(uint16_t) override { return true; }
  void PortOpen(uint8_t, uint32_t, uint8_t, char, uint8_t) override {}
  void PortSend(std::string_view bytes) override { sent += bytes.size(); }
  bool PortCharReady() override { return false; }
  uint8_t PortReadChar() override { return 0; }
  bool PortCarrier() override { return true; }
  void PortPurgeInput() override {}
  void PortHangUp() override {}

  uint64_t sent = 0;
};

// Lines of plain text, as a bulletin or a caller's paste.
std::string PlainText() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "The quick brown fox jumps over the lazy dog while the sysop reads along.\r\n";
  }
  return s;
}

// A colour change every word or two, as a menu or a coloured ANSI screen.
std::string ColourText() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "\x16\x01\x0e[\x16\x01\x0f"
         "F\x16\x01\x0e]\x16\x01\x03 Files  \x16\x01\x0e[\x16\x01\x0fM\x16\x01\x0e]"
         "\x16\x01\x03 Mail  \x16\x01\x1f Chat \x16\x01\x07 with the \x16\x01\x8c"
         "sysop\x16\x01\x07 now\r\n";
  }
  return s;
}

// Every code of the text form: attributes, repeats, cursor moves, plain text.
std::string MixedText() {
  std::string s;
  for (int i = 0; i < 40; ++i) {
    s += "\x16\x01\x0e"
         "Welcome back,\x16\x01\x0f caller\x16\x01\x07! ";
    s += "\x16\x08\x05\x0a";
    s += "\x19\xc4\x28";
    s += std::string("\x16\x19\x02\xb0\xb1\x08", 6);
    s += "\x16\x03\x16\x04\x16\x05\x16\x06";
    s += "\x16\x01\x1f Plain text that fills most of a line for the caller to read.\r\n";
    s += "\x16\x01\x8c"
         "blinking\x16\x01\x07 and back\x16\x07\r\n";
  }
  return s;
}

const std::string& Text(int which) {
  static const std::string plain = PlainText();
  static const std::string colour = ColourText();
  static const std::string mixed = MixedText();
  return which == 0 ? plain : which == 1 ? colour : mixed;
}

machine::MachineConfig RealClockConfig(bool fossil) {
  machine::MachineConfig config;  // no virtual start: the host's clock, as the door runs
  config.fossil_resident = fossil;
  return config;
}

// The door's modules on one machine.
struct DoorRig {
  DoorRig(machine::MachineConfig config, std::array<std::unique_ptr<machine::LineDevice>, 4> lines)
      : t(std::move(config), std::move(lines)), d(t.m()) {}

  // Start-up as the door makes it, then the caller's port open at speed bps.
  void Open(comm::PortDriver& driver, int32_t bps) {
    d.crt.Start();
    d.screen.ScreenInit();
    d.uart.StartUp();
    d.port.SetUartDriver(driver);
    d.port.PortInit();
    d.run.terminal.LocalMode = false;
    d.run.caller.ComPort = 1;
    d.run.caller.Baud = bps;
    d.caller_port.OpenCallerPort(d.run.caller);
  }

  machine::rig::TestMachine t;
  door::Modules d;
};

constexpr int64_t Arg(caller::EmulationKind emulation) {
  return static_cast<int64_t>(emulation);
}

void BM_PutCharCounting(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  DoorRig rig(RealClockConfig(false), {});
  CountingDriver counter;
  rig.t.run([&] {
    rig.Open(counter, 38400);
    rig.d.run.terminal.Emulation = static_cast<caller::EmulationKind>(state.range(1));
    rig.d.run.terminal.CallerCharset = static_cast<caller::CharsetKind>(state.range(2));
    for (auto _ : state) rig.d.out.WriteText(text);
  });
  const auto in_bytes =
      static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size());
  state.SetBytesProcessed(in_bytes);
  state.counters["sent_per_input_byte"] =
      static_cast<double>(counter.sent) / static_cast<double>(in_bytes == 0 ? 1 : in_bytes);
}
// text: 0 plain, 1 dense colour, 2 every code; emulation: 1 ANSI, 2 AVATAR; charset 0 cp437, 1
// UTF-8
BENCHMARK(BM_PutCharCounting)
    ->ArgNames({"text", "emulation", "utf8"})
    ->Args({0, Arg(caller::EmulationKind::Ansi), 0})
    ->Args({1, Arg(caller::EmulationKind::Ansi), 0})
    ->Args({1, Arg(caller::EmulationKind::Avatar), 0})
    ->Args({2, Arg(caller::EmulationKind::Ansi), 0})
    ->Args({2, Arg(caller::EmulationKind::Avatar), 0})
    ->Args({2, Arg(caller::EmulationKind::Ansi), 1})
    ->Args({2, Arg(caller::EmulationKind::Avatar), 1})
    ->Unit(benchmark::kMicrosecond);

// The caller's end of a TCP connection: takes everything and counts it.
class SocketCaller {
 public:
  SocketCaller() : listener_("127.0.0.1", 0) {
    thread_ = std::thread([this] {
      machine::host::UniqueFd fd = machine::host::connect_tcp("127.0.0.1", listener_.port());
      std::array<char, 65536> buf{};
      for (;;) {
        const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
        if (n <= 0) break;
        received_.fetch_add(static_cast<uint64_t>(n));
      }
    });
    door_end_ = listener_.accept_caller(5000);
    if (!door_end_.valid()) std::abort();
  }
  ~SocketCaller() { thread_.join(); }
  SocketCaller(const SocketCaller&) = delete;
  SocketCaller& operator=(const SocketCaller&) = delete;

  // The door's end, handed to its line.
  machine::host::UniqueFd take_door_end() { return std::move(door_end_); }
  [[nodiscard]] uint64_t received() const { return received_.load(); }
  void wait_for(uint64_t bytes) const {
    while (received() < bytes) std::this_thread::yield();
  }

 private:
  machine::host::TcpListener listener_;
  machine::host::UniqueFd door_end_;
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Plain text through the FOSSIL (driver 0) or the UART driver (1) at speed bps, timed until
// the caller has received all of it.
void BM_DoorOutputToSocket(benchmark::State& state) {
  const bool fossil = state.range(0) == 0;
  const auto bps = static_cast<int32_t>(state.range(1));
  // A mebibyte of door output: on a socket neither path keeps the nominal line speed.
  std::string text;
  while (text.size() < (std::size_t{1} << 20)) text += Text(0);
  text.resize(std::size_t{1} << 20);
  SocketCaller caller;
  std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
  lines[0] = std::make_unique<machine::host::StreamLine>(caller.take_door_end(),
                                                         machine::host::make_raw_codec());
  {
    DoorRig rig(RealClockConfig(fossil), std::move(lines));
    rig.t.run([&] {
      rig.Open(rig.d.uart, bps);
      rig.d.run.terminal.Emulation = caller::EmulationKind::Ansi;
      rig.d.out.WriteText("\x16\x01\x07");  // the colour the text goes in, sent before timing
      uint64_t expected = 0;
      for (auto _ : state) {
        state.PauseTiming();
        expected = caller.received() + text.size();
        state.ResumeTiming();
        rig.d.out.WriteText(text);
        // The rest of the queue goes as the machine next looks at the line.
        while (caller.received() < expected) rig.t.m().delay_ms(1);
      }
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DoorOutputToSocket)
    ->ArgNames({"uart", "bps"})
    ->Args({0, 38400})
    ->Args({1, 38400})
    ->Args({1, 115200})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A caller's line that takes every byte at no cost: what the port layer, the driver and the
// machine cost by themselves.
class CountingLine final : public machine::LineDevice {
 public:
  [[nodiscard]] std::optional<uint8_t> read() override { return std::nullopt; }
  void write(uint8_t /*byte*/) override { ++written; }
  [[nodiscard]] machine::ModemStatus status() override { return {true, true, true, false}; }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  void set_break(bool) override {}
  void configure(const machine::LineSettings&) override {}
  [[nodiscard]] bool changes_only_at_host_work() const override { return true; }

  uint64_t written = 0;
};

// Through the FOSSIL (driver 0) or the UART driver (1).
void BM_DoorOutputToCountingLine(benchmark::State& state) {
  const bool fossil = state.range(0) == 0;
  std::string text;
  while (text.size() < (std::size_t{1} << 20)) text += Text(0);
  text.resize(std::size_t{1} << 20);
  std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
  lines[0] = std::make_unique<CountingLine>();
  DoorRig rig(RealClockConfig(fossil), std::move(lines));
  rig.t.run([&] {
    rig.Open(rig.d.uart, 38400);
    rig.d.run.terminal.Emulation = caller::EmulationKind::Ansi;
    for (auto _ : state) rig.d.out.WriteText(text);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DoorOutputToCountingLine)
    ->ArgName("uart")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The same bytes written straight to the socket, 4 KiB a call: what the host can do.
void BM_RawSocket(benchmark::State& state) {
  const std::string& text = Text(0);
  SocketCaller caller;
  const machine::host::UniqueFd fd = caller.take_door_end();
  uint64_t sent = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, text.size() - at);
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::send(fd.get(), text.data() + at + done, n - done, MSG_NOSIGNAL);
        if (w <= 0) std::abort();
        done += static_cast<std::size_t>(w);
      }
    }
    sent += text.size();
    caller.wait_for(sent);
  }
  ::shutdown(fd.get(), SHUT_WR);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawSocket)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
