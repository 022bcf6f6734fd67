// PutChar on a long mixed text (attribute codes, repeats, cursor moves, plain text) with the
// sysop watching, to an ANSI and to an AVATAR caller (and to both with a UTF-8 terminal):
// input bytes per second (its inverse is the CPU cost per byte), and the bytes the caller
// receives per input byte; once behind a counting port driver, once through the machine's
// FOSSIL to a line.

#include <benchmark/benchmark.h>

#include <string>

#include "caller/caller_record.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_driver.h"
#include "comm/port_layer.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/screen.h"
#include "console/utilities.h"
#include "machine/host/scripted_line.h"
#include "machine/testing/test_machine.h"
#include "term/door_output.h"
#include "term/terminal_settings.h"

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

void PutCharTo(benchmark::State& state, uint8_t emulation, bool through_fossil,
               uint8_t charset = term::CharsetCp437) {
  machine::MachineConfig config = machine::testing::default_test_config();
  config.fossil_resident = through_fossil;
  std::array<std::unique_ptr<machine::host::LineDevice>, 4> lines;
  auto line_owner = std::make_unique<machine::host::ScriptedLine>();
  machine::host::ScriptedLine* line = line_owner.get();
  lines[0] = std::move(line_owner);
  machine::testing::TestMachine t(config, std::move(lines));
  console::ConsoleFacility crt(t.m());
  console::DosCalls dos(t.m());
  console::Utilities util(dos, crt);
  console::Screen screen(crt, util);
  caller::TimeKeeping time(t.m());
  term::TerminalSettings settings;
  comm::PortLayer port(t.m(), crt);
  comm::CallerPort caller_port(t.m(), crt, time, port, settings);
  term::DoorOutput out(crt, screen, dos, port, caller_port, settings);
  CountingDriver counter;
  const std::string text = MixedText();
  uint64_t fossil_sent = 0;
  t.run([&] {
    crt.Start();
    screen.ScreenInit();
    port.SetUartDriver(counter);
    port.PortInit();
    settings.LocalMode = false;
    caller::CallerRecord record;
    record.ComPort = 1;
    record.Baud = 38400;
    caller_port.OpenCallerPort(record);
    settings.Emulation = emulation;
    settings.CallerCharset = charset;
    for (auto _ : state) {
      out.WriteText(text);
      if (through_fossil) {
        state.PauseTiming();
        fossil_sent += line->sent().size();
        line->clear_records();
        state.ResumeTiming();
      }
    }
  });
  const auto in_bytes =
      static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size());
  state.SetBytesProcessed(in_bytes);
  const uint64_t sent = through_fossil ? fossil_sent : counter.sent;
  state.counters["sent_per_input_byte"] =
      static_cast<double>(sent) / static_cast<double>(in_bytes == 0 ? 1 : in_bytes);
}

void BM_PutCharAnsi(benchmark::State& state) {
  PutCharTo(state, term::EmuAnsi, false);
}
void BM_PutCharAvatar(benchmark::State& state) {
  PutCharTo(state, term::EmuAvatar, false);
}
void BM_PutCharAnsiUtf8(benchmark::State& state) {
  PutCharTo(state, term::EmuAnsi, false, term::CharsetUtf8);
}
void BM_PutCharAvatarUtf8(benchmark::State& state) {
  PutCharTo(state, term::EmuAvatar, false, term::CharsetUtf8);
}
void BM_PutCharAnsiFossil(benchmark::State& state) {
  PutCharTo(state, term::EmuAnsi, true);
}
void BM_PutCharAvatarFossil(benchmark::State& state) {
  PutCharTo(state, term::EmuAvatar, true);
}

BENCHMARK(BM_PutCharAnsi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCharAvatar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCharAnsiUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCharAvatarUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCharAnsiFossil)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCharAvatarFossil)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
