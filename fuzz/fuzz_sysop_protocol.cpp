// The sysop console protocol as either end reads it: any byte stream, split anywhere, gives
// whole frames or stops the decoder; every payload reads back to what its encoding gives;
// screen updates never reach outside the screen they change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "machine/host/attach_protocol.h"

namespace attach = machine::host::attach;

namespace {

std::string_view payload_of(const std::string& frame) {
  return std::string_view(frame).substr(5);
}

template <typename T, typename Read, typename Put>
void round_trip(const std::optional<T>& value, Read read, Put put) {
  if (!value) return;
  std::string frame;
  put(frame, *value);
  const auto again = read(payload_of(frame));
  if (!again) std::abort();
  std::string frame2;
  put(frame2, *again);
  if (frame2 != frame) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  attach::FrameDecoder decoder;
  std::optional<attach::ScreenImage> screen;
  for (std::size_t i = 0; i < size; ++i) {
    const auto frame = decoder.feed(data[i]);
    if (!frame) continue;
    const std::string& p = frame->payload;
    round_trip(attach::read_status(p), attach::read_status,
               [](std::string& out, const attach::StatusReport& s) { attach::put_status(out, s); });
    round_trip(attach::read_hello(p), attach::read_hello, attach::put_hello);
    round_trip(attach::read_client_hello(p), attach::read_client_hello, attach::put_client_hello);
    round_trip(attach::read_tone(p), attach::read_tone, attach::put_tone);
    if (auto s = attach::read_screen(p)) {
      if (s->cells.size() != static_cast<std::size_t>(s->columns * s->rows * 2)) std::abort();
      screen = std::move(s);
    }
    if (auto c = attach::read_screen_update(p); c && screen) {
      const std::size_t before = screen->cells.size();
      (void)attach::apply(*screen, *c);
      if (screen->cells.size() != before) std::abort();
    }
    (void)attach::read_mode(p);
    (void)attach::read_key(p);
    (void)attach::read_shell_window(p);
  }
  return 0;
}
