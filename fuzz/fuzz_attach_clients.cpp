// The attach console's list of clients, driven by the input: clients connect, send hellos,
// modes, keys and frames cut anywhere, stop reading, and go, between the door's looks at its
// input and its screen and its news. Whatever the order, the door never falls over and each
// client it holds is one that is still there.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/attach_console.h"
#include "machine/host/attach_protocol.h"
#include "machine/host/host_files.h"
#include "machine/host/sysop_folder.h"

namespace host = machine::host;
namespace attach = machine::host::attach;

namespace {

constexpr std::size_t kMaxHeld = 48;  // more than the door takes in all
constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  [[nodiscard]] bool more() const { return at < size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

struct Held {
  host::UniqueFd fd;
  bool stalled = false;  // reads nothing more
};

// The folder every input's door serves in: made once, each door's socket goes with it.
const std::string& folder() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-attach-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    host::prepare_sysop_folder(pattern, std::nullopt);
    return pattern;
  }();
  return path;
}

void drain(std::vector<Held>& held) {
  std::array<char, 65536> buf{};
  for (Held& h : held) {
    if (h.stalled) continue;
    while (::recv(h.fd.get(), buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
    }
  }
}

// Without waiting: a door whose backlog is full refuses at once rather than holding the run.
std::optional<Held> connect_now(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  host::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::nullopt;
  }
  return Held{std::move(fd)};
}

void send_all(const Held& h, const std::string& bytes) {
  (void)::send(h.fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in{data, size};
  host::AttachOptions options;
  options.folder = folder();
  // Either no client ever runs out of time, or each runs out at the door's next look.
  options.hello_time = (in.next() & 1) != 0 ? std::chrono::milliseconds(0) : std::chrono::hours(1);
  auto console = host::make_attach_console(options);
  std::vector<Held> held;
  std::string cells(static_cast<std::size_t>(kColumns * kRows * 2), '\x07');
  machine::DoorStatus status;
  const auto view = [&] {
    machine::VideoView v;
    v.cells = std::span(reinterpret_cast<const uint8_t*>(cells.data()), cells.size());
    v.columns = kColumns;
    v.rows = kRows;
    return v;
  };
  const auto pick = [&]() -> Held* {
    if (held.empty()) return nullptr;
    return &held[in.next() % held.size()];
  };

  while (in.more()) {
    const uint8_t op = in.next();
    switch (op % 11) {
      case 0: {
        if (held.size() >= kMaxHeld) break;
        if (auto c = connect_now(console->socket_path())) held.push_back(std::move(*c));
        break;
      }
      case 1:
        if (Held* h = pick()) {
          static constexpr std::array<uint16_t, 3> kVersions{attach::kVersion10, attach::kVersion,
                                                             0x0200};
          std::string frame;
          const uint8_t how = in.next();
          attach::put_client_hello(
              frame, attach::ClientHello{
                         kVersions.at(how % kVersions.size()),
                         (how & 0x10) != 0 ? attach::ViewMode::Attach : attach::ViewMode::Watch});
          send_all(*h, frame);
        }
        break;
      case 2:
        if (Held* h = pick()) {  // any bytes: a frame cut anywhere, or not a frame at all
          std::string bytes;
          for (uint8_t n = in.next() % 24; n > 0 && in.more(); --n) {
            bytes.push_back(static_cast<char>(in.next()));
          }
          send_all(*h, bytes);
        }
        break;
      case 3:
        if (!held.empty()) held.erase(held.begin() + in.next() % held.size());
        break;
      case 4:
        if (Held* h = pick()) h->stalled = !h->stalled;
        break;
      case 5:
        console->take_input();
        break;
      case 6:
        cells.at((in.next() * 2U) % cells.size()) = static_cast<char>(in.next());
        console->present(view());
        break;
      case 7:
        status.phase = static_cast<machine::DoorPhase>(in.next() % 8);
        status.caller_known = true;
        status.node = in.next() % 4;
        console->door_status_changed(status, static_cast<machine::DoorEvent>(in.next() % 5));
        break;
      case 8:
        while (console->read_key()) {
        }
        break;
      case 9:
        if (Held* h = pick()) {
          std::string frame;
          const uint8_t what = in.next();
          if ((what & 1) != 0) {
            attach::put_mode(frame,
                             (what & 2) != 0 ? attach::ViewMode::Attach : attach::ViewMode::Watch);
          } else {
            attach::put_key(frame, static_cast<uint16_t>(what << 8 | in.next()));
          }
          send_all(*h, frame);
        }
        break;
      default:
        drain(held);
        break;
    }
    if (console->clients() > static_cast<int>(held.size()) + 1 + 64) std::abort();
  }
  console->take_input();
  status.exit_code = 0;
  console->door_status_changed(status, machine::DoorEvent::Ended);
  console->finish(view());
  return 0;
}
