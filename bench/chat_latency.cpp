// The split-screen chat on the real clock, with its caller on a socket: how long a caller's
// key takes to come back as its echo, and the host CPU a chat costs while nobody types.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caller/caller_record.h"
#include "caller/ra_config.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/utilities.h"
#include "machine/line_device.h"
#include "term/chat_settings.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_editor.h"
#include "term/split_chat.h"
#include "testing/test_machine.h"

namespace {

// The machine's end of a socket pair: the caller is connected until the far end closes.
class SocketLine final : public machine::host::LineDevice {
 public:
  explicit SocketLine(int fd) : fd_(fd) {}
  ~SocketLine() override { ::close(fd_); }
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;

  [[nodiscard]] int wake_fd() const override { return connected_ ? fd_ : -1; }
  [[nodiscard]] std::optional<uint8_t> read() override {
    uint8_t b = 0;
    const ssize_t n = ::recv(fd_, &b, 1, MSG_DONTWAIT);
    if (n == 1) return b;
    if (n == 0) connected_ = false;
    return std::nullopt;
  }
  void write(uint8_t byte) override { (void)::send(fd_, &byte, 1, MSG_NOSIGNAL); }
  [[nodiscard]] machine::host::ModemStatus status() override {
    return {connected_, true, true, false};
  }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  void set_break(bool) override {}
  void configure(const machine::host::LineSettings&) override {}

 private:
  int fd_;
  bool connected_ = true;
};

machine::MachineConfig RealClockConfig(const std::filesystem::path& root) {
  machine::MachineConfig c;  // no virtual start: the host's clock
  c.fossil_resident = true;
  c.drives[2] = root.string();
  c.start_directory = root.string();
  c.environment.push_back("RA=C:\\");
  return c;
}

// A split chat running on its own thread, wired as the door wires it, until the caller's
// side of the socket closes (the carrier drops). The door's idle procedure gives the time
// slice back to the multitasker; without it the machine's poll detection alone waits.
class ChatSession {
 public:
  explicit ChatSession(bool release_slices) : release_slices_(release_slices) {
    char tmpl[] = "/tmp/natterby-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::string record(caller::RaConfig::kRecordSize, '\0');
    record[caller::RaConfig::kTitleOffset] = 5;
    record.replace(caller::RaConfig::kTitleOffset + 1, 5, "Bench");
    std::ofstream(root_ / "CONFIG.RA", std::ios::binary) << record;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    caller_fd_ = fds[1];
    machine_fd_ = fds[0];
    thread_ = std::thread([this] { Program(); });
  }
  ~ChatSession() {
    ::close(caller_fd_);
    thread_.join();
    std::filesystem::remove_all(root_);
  }
  ChatSession(const ChatSession&) = delete;
  ChatSession& operator=(const ChatSession&) = delete;

  void Send(char c) const { (void)::send(caller_fd_, &c, 1, MSG_NOSIGNAL); }
  // Reads what the caller receives until the byte last arrives.
  void ReadUntil(char last) const {
    char buf[512];
    for (;;) {
      const ssize_t n = ::recv(caller_fd_, buf, sizeof buf, 0);
      if (n <= 0) std::abort();
      if (buf[n - 1] == last) return;
    }
  }
  // Takes what the caller received so far, waiting a little for more.
  void Drain(std::chrono::milliseconds quiet) const {
    char buf[4096];
    for (;;) {
      timeval tv{0, static_cast<suseconds_t>(quiet.count() * 1000)};
      ::setsockopt(caller_fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (::recv(caller_fd_, buf, sizeof buf, 0) <= 0) break;
    }
    timeval none{0, 0};
    ::setsockopt(caller_fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  }

 private:
  void Program() {
    std::array<std::unique_ptr<machine::host::LineDevice>, 4> lines;
    lines[0] = std::make_unique<SocketLine>(machine_fd_);
    machine::rig::TestMachine t(RealClockConfig(root_), std::move(lines));
    console::ConsoleFacility crt(t.m());
    console::DosCalls dos(t.m());
    console::Utilities util(dos, crt);
    console::Screen screen(crt, util);
    console::Multitasker multitasker(t.m());
    caller::TimeKeeping time(t.m());
    term::TerminalSettings settings;
    comm::PortLayer port(t.m(), crt);
    comm::CallerPort caller_port(t.m(), crt, time, port, settings);
    term::DoorOutput out(crt, screen, dos, port, caller_port, settings);
    term::DoorInput in(crt, time, port, caller_port, settings);
    term::LineEditor editor(in, out, util);
    caller::RaConfig ra(dos, crt);
    caller::CallerRecord record;
    record.ComPort = 1;
    record.Baud = 115200;
    record.Alias = "BENCH CALLER";
    term::ChatSettings chat;
    term::SplitChatMode split(in, out, editor, crt, time, ra, record, chat);
    t.run([&] {
      crt.Start();
      screen.ScreenInit();
      port.PortInit();
      multitasker.DetectMultitasker();
      time.ReadClock();
      time.SetDeadline(24 * 3600);
      settings.LocalMode = false;
      caller_port.OpenCallerPort(record);
      if (release_slices_) in.IdleProc = [&] { multitasker.GiveUpTimeSlice(); };
      split.SplitChat();
    });
  }

  bool release_slices_;
  std::filesystem::path root_;
  int caller_fd_ = -1;
  int machine_fd_ = -1;
  std::thread thread_;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// From a caller's byte written to the line to its echo read back at the caller's end; a
// backspace between keys keeps the window's row from filling.
void BM_SplitChatEcho(benchmark::State& state) {
  ChatSession session(state.range(0) != 0);
  session.Drain(std::chrono::milliseconds(300));  // the chat's first screen
  std::vector<double> samples_us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    session.Send('a');
    session.ReadUntil('a');
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    samples_us.push_back(seconds * 1e6);
    session.Send('\b');
    session.ReadUntil('D');  // the echo ends with the cursor moved back left
  }
  state.counters["p50_us"] = Percentile(samples_us, 0.50);
  state.counters["p90_us"] = Percentile(samples_us, 0.90);
  state.counters["p99_us"] = Percentile(samples_us, 0.99);
  state.counters["p999_us"] = Percentile(samples_us, 0.999);
  state.counters["max_us"] = Percentile(samples_us, 1.0);
}
BENCHMARK(BM_SplitChatEcho)
    ->ArgName("slice_release")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A chat nobody types in: the host CPU the whole process uses over wall time.
void BM_SplitChatIdleCpu(benchmark::State& state) {
  ChatSession session(state.range(1) != 0);
  session.Drain(std::chrono::milliseconds(500));
  const auto wall = std::chrono::seconds(state.range(0));
  double cpu_share = 0;
  for (auto _ : state) {
    const double cpu_start = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(wall);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_share = (ProcessCpuSeconds() - cpu_start) / elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["cpu_percent_of_core"] = cpu_share * 100.0;
}
BENCHMARK(BM_SplitChatIdleCpu)
    ->ArgNames({"seconds", "slice_release"})
    ->Args({10, 1})
    ->Args({10, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
