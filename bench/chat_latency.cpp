// The split-screen chat on the real clock, with its caller on a socket through the host's own
// stream line: how long a caller's key takes to come back as its echo (beside the same keys
// echoed by a bare thread on a socket, in the same run), and the host CPU a chat costs while
// nobody types.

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

#include "caller/ra_config.h"
#include "door/modules.h"
#include "machine/host/host_files.h"
#include "machine/host/line_codec.h"
#include "machine/host/stream_line.h"
#include "machine/line_device.h"
#include "testing/test_machine.h"

namespace {

// Reads from fd until a read ends with last.
void ReadUntilLast(int fd, char last) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) std::abort();
    if (buf[n - 1] == last) return;
  }
}

machine::MachineConfig RealClockConfig(const std::filesystem::path& root) {
  machine::MachineConfig c;  // no virtual start: the host's clock
  c.fossil_resident = true;
  c.drives[2] = root.string();
  c.start_directory = root.string();
  c.environment.push_back("RA=C:\\");
  return c;
}

// A split chat running on its own thread, on the door's modules, until the caller's
// side of the socket closes (the carrier drops). The door's idle procedure gives the time
// slice back to the multitasker; without it the machine's poll detection alone waits.
class ChatSession {
 public:
  explicit ChatSession(bool release_slices, int32_t bps = 115200)
      : release_slices_(release_slices), bps_(bps) {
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
  void Send(const std::string& keys) const {
    (void)::send(caller_fd_, keys.data(), keys.size(), MSG_NOSIGNAL);
  }
  // Reads what the caller receives until the byte last arrives.
  void ReadUntil(char last) const { ReadUntilLast(caller_fd_, last); }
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
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    lines[0] = std::make_unique<machine::host::StreamLine>(machine::host::UniqueFd(machine_fd_),
                                                           machine::host::make_raw_codec());
    machine::rig::TestMachine t(RealClockConfig(root_), std::move(lines));
    door::Modules d(t.m());
    d.run.caller.ComPort = 1;
    d.run.caller.Baud = bps_;
    d.run.caller.Alias = "BENCH CALLER";
    t.run([&] {
      d.crt.Start();
      d.screen.ScreenInit();
      d.port.PortInit();
      d.multitasker.DetectMultitasker();
      d.time.ReadClock();
      d.time.SetDeadline(24 * 3600);
      d.run.terminal.LocalMode = false;
      d.caller_port.OpenCallerPort(d.run.caller);
      if (release_slices_) d.in.IdleProc = [&] { d.multitasker.GiveUpTimeSlice(); };
      d.split_chat_mode.SplitChat();
    });
  }

  bool release_slices_;
  int32_t bps_;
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

// A caller typing 500 keys into the chat at the line speed the door was given: lines of 39
// letters, each Enter sent together with the next line's first letter, so that the window's
// new rows and its blanking when full are in the echo times. Timed from the keys written to
// the letter's echo read back.
constexpr int kTypedKeys = 500;
constexpr int kLettersPerLine = 39;

template <typename Echoer>
std::vector<double> TypeAndTime(const Echoer& send_and_read) {
  std::vector<double> samples_us;
  for (int i = 0; i < kTypedKeys; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    std::string keys(1, letter);
    if (i > 0 && i % kLettersPerLine == 0) keys.insert(keys.begin(), '\r');
    const auto start = std::chrono::steady_clock::now();
    send_and_read(keys, letter);
    samples_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return samples_us;
}

void ReportPercentiles(benchmark::State& state, const std::vector<double>& samples_us) {
  state.counters["p50_us"] = Percentile(samples_us, 0.50);
  state.counters["p99_us"] = Percentile(samples_us, 0.99);
  state.counters["p999_us"] = Percentile(samples_us, 0.999);
  state.counters["max_us"] = Percentile(samples_us, 1.0);
}

void BM_SplitChatTyping(benchmark::State& state) {
  ChatSession session(true, static_cast<int32_t>(state.range(0)));
  session.Drain(std::chrono::milliseconds(300));
  std::vector<double> samples_us;
  for (auto _ : state) {
    samples_us = TypeAndTime([&](const std::string& keys, char letter) {
      session.Send(keys);
      session.ReadUntil(letter);
    });
    double total = 0;
    for (const double us : samples_us) total += us;
    state.SetIterationTime(total * 1e-6);
  }
  ReportPercentiles(state, samples_us);
}
BENCHMARK(BM_SplitChatTyping)
    ->ArgName("bps")
    ->Arg(38400)
    ->Arg(115200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same keys echoed back by a thread on a bare socket pair: what the host itself costs.
void BM_RawSocketTyping(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::thread echo([fd = fds[0]] {
    char buf[64];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      (void)::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
  });
  std::vector<double> samples_us;
  for (auto _ : state) {
    samples_us = TypeAndTime([&](const std::string& keys, char letter) {
      (void)::send(fds[1], keys.data(), keys.size(), MSG_NOSIGNAL);
      ReadUntilLast(fds[1], letter);
    });
    double total = 0;
    for (const double us : samples_us) total += us;
    state.SetIterationTime(total * 1e-6);
  }
  ::shutdown(fds[1], SHUT_RDWR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  ReportPercentiles(state, samples_us);
}
BENCHMARK(BM_RawSocketTyping)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
