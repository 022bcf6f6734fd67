// The attachable console: the sysop folder it serves in, the names its socket takes, who may
// connect, and what clients see and type, a client that stops reading included. Every socket
// is in a temporary folder of the test's own.

#include "machine/host/attach_console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/host/attach_protocol.h"
#include "machine/host/console_socket.h"
#include "machine/host/sysop_folder.h"
#include "testing/temp_folder.h"

namespace machine::host {
namespace {

namespace fs = std::filesystem;
using attach::MessageType;

using rig::TempFolder;

// The far end of one connection, as natterby-sysop holds it.
class TestClient {
 public:
  // Connects at once, so a client exists on the console's side before any hello is sent. The check
  // is an EXPECT because the fatal ASSERT macros can't be used in a constructor; a refused
  // connection shows up here first and then in the calls that use fd_.
  explicit TestClient(const std::string& path) {
    auto c = connect_to_door(path);
    EXPECT_EQ(c.outcome, ConnectOutcome::Connected) << path;
    fd_ = std::move(c.fd);
  }

  // The messages here are a few bytes long, so one write is expected to take them whole. A failed
  // ASSERT leaves only this function, and the calling test runs on.
  void send(const std::string& bytes) const {
    ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hello(attach::ViewMode mode) const {
    std::string out;
    attach::put_client_hello(out, attach::ClientHello{attach::kVersion, mode});
    send(out);
  }

  // Reads what has come, feeding the frames to seen; false once the door has closed.
  bool take() {
    // The loop empties the socket before it returns, so frames sent just before a close are in the
    // list when the answer is false. A negative result counts as nothing more for now, whatever
    // the error was.
    std::array<char, 65536> buf{};
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) return true;
      for (ssize_t i = 0; i < n; ++i) {
        // A byte completes at most one frame. The decoder is a member, so a frame cut off at the
        // end of one call is finished by the bytes of a later one.
        if (auto f = decoder_.feed(static_cast<uint8_t>(buf.at(static_cast<std::size_t>(i))))) {
          frames.push_back(std::move(*f));
        }
      }
    }
  }

  [[nodiscard]] long count(MessageType type) const {
    return std::count_if(frames.begin(), frames.end(),
                         [type](const auto& f) { return f.type == static_cast<uint8_t>(type); });
  }
  // Searches from the newest frame back. The pointer points into frames, so a later take() that
  // adds to the vector can leave it dangling.
  [[nodiscard]] const attach::Frame* last(MessageType type) const {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (it->type == static_cast<uint8_t>(type)) return &*it;
    }
    return nullptr;
  }
  // The screen as the frames so far draw it.
  [[nodiscard]] std::optional<attach::ScreenImage> screen() const {
    // Replays every frame from the start on each call: a full screen replaces the image, and a
    // change is applied to the image before it. Changes ahead of the first full screen are passed
    // over, and without a full screen the result is empty.
    std::optional<attach::ScreenImage> image;
    for (const auto& f : frames) {
      if (f.type == static_cast<uint8_t>(MessageType::Screen)) {
        image = attach::read_screen(f.payload);
      }
      if (f.type == static_cast<uint8_t>(MessageType::ScreenUpdate) && image) {
        EXPECT_TRUE(attach::apply(*image, *attach::read_screen_update(f.payload)));
      }
    }
    return image;
  }
  // Lends the descriptor for socket options; the client still owns and closes it.
  [[nodiscard]] int fd() const { return fd_.get(); }

  std::vector<attach::Frame> frames;

 private:
  UniqueFd fd_;
  attach::FrameDecoder decoder_;
};

// A screen of 80 x 25 cells, and the view of it the machine would present.
struct Screen {
  // Two bytes a cell, the character and then its attribute, row after row: 4000 bytes in all.
  std::vector<uint8_t> cells = std::vector<uint8_t>(80 * 25 * 2, 0);
  int cursor_column = 0;
  void put(int column, int row, char c, uint8_t attr = 0x07) {
    // Column 1 of row 0 is bytes 2 and 3, and column 0 of row 1 starts at byte 160. A place beyond
    // the last cell makes at() throw rather than write past the end.
    cells.at(static_cast<std::size_t>((row * 80 + column) * 2)) = static_cast<uint8_t>(c);
    cells.at(static_cast<std::size_t>((row * 80 + column) * 2 + 1)) = attr;
  }
  [[nodiscard]] VideoView view() const {
    VideoView v;
    v.cells = cells;
    v.cursor_column = cursor_column;
    return v;
  }
};

// Looks at the console's input until done says so, or a few seconds have gone.
bool pump_until(AttachConsole& console, const std::function<bool()>& done) {
  // The steady clock keeps the limit true if the system time is changed. Console and clients share
  // this one thread, so done has to do the clients' reading, and it runs once a round: whatever it
  // presents or collects, it does repeatedly.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    console.take_input();
    if (done()) return true;
    // The wait ends after 20 ms even when the console has no input, because done may be waiting
    // for bytes on a client's socket, which this descriptor need not report.
    pollfd p{console.wake_fd(), POLLIN, 0};
    (void)::poll(&p, 1, 20);
  }
  return done();
}

// The node is what gives the console its socket name; the other fields make up a plausible caller
// at the reason prompt.
DoorStatus status_of_node(uint16_t node) {
  DoorStatus s;
  s.phase = DoorPhase::ReasonPrompt;
  s.node = node;
  s.caller_known = true;
  s.user_name = "Ann Lee";
  return s;
}

std::unique_ptr<AttachConsole> console_in(const TempFolder& folder) {
  AttachOptions options;
  options.folder = folder.path().string();
  return make_attach_console(options);
}

TEST(SysopFolder, IsMadeOwnerOnlyAndAnotherUsersOrALinkIsRefused) {
  TempFolder tmp;
  const std::string folder = tmp.path().string() + "/natterby";
  prepare_sysop_folder(folder, std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits as well as the permissions, so the mode must be
  // exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  ::chmod(folder.c_str(), 0777);  // a folder of ours gets its modes back
  prepare_sysop_folder(folder, std::nullopt);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700U);

  const std::string link = tmp.path().string() + "/link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  // The link leads to a folder that was accepted a moment ago, so it is the link itself that is
  // refused.
  EXPECT_THROW(prepare_sysop_folder(link, std::nullopt), std::runtime_error);
  EXPECT_THROW(prepare_sysop_folder("relative/folder", std::nullopt), std::runtime_error);

  // The checks above have run by now. Without root the test is reported as skipped, though a
  // failure among them still counts.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  const std::string theirs = tmp.path().string() + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Caught by hand rather than with EXPECT_THROW, because the message must name the owner and not
  // just any runtime_error will do.
  try {
    prepare_sysop_folder(theirs, std::nullopt);
    ADD_FAILURE() << "another user's folder was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("belongs to user 65534"), std::string::npos) << e.what();
  }
}

TEST(SysopFolder, TheFolderComesFromTheEnvironment) {
  // Builds a stand-alone lookup in place of the real environment. The list is moved into the
  // returned function, so it outlives the call, and a name not in it reads as unset.
  const auto env = [](std::vector<std::pair<std::string, std::string>> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
      for (const auto& [n, v] : vars) {
        if (n == name) return v;
      }
      return std::nullopt;
    };
  };
  const std::string uid = std::to_string(::geteuid());
  // The folder named outright wins over the runtime folder and is used as it stands, with no
  // natterby part added.
  EXPECT_EQ(
      sysop_folder(env({{"NATTERBY_SYSOP_DIR", "/srv/sysop"}, {"XDG_RUNTIME_DIR", "/run/user/7"}})),
      "/srv/sysop");
  EXPECT_EQ(sysop_folder(env({{"XDG_RUNTIME_DIR", "/run/user/7"}})), "/run/user/7/natterby");
  // Under a temporary folder the name ends in the effective user id, so two users get different
  // folders. The slash at the end of TMPDIR is not doubled.
  EXPECT_EQ(sysop_folder(env({{"TMPDIR", "/var/tmp/"}})), "/var/tmp/natterby-" + uid);
  EXPECT_EQ(sysop_folder(env({})), "/tmp/natterby-" + uid);
  // A client also looks where a door outside the sysop's session serves.
  EXPECT_EQ(sysop_folders_to_search(env({{"XDG_RUNTIME_DIR", "/run/user/7"}})),
            (std::vector<std::string>{"/run/user/7/natterby", "/tmp/natterby-" + uid}));
  // A folder named outright is the only one searched; the one in /tmp is not added.
  EXPECT_EQ(sysop_folders_to_search(env({{"NATTERBY_SYSOP_DIR", "/srv/sysop"}})),
            (std::vector<std::string>{"/srv/sysop"}));
  // The node is read with or without a second number after it. A name made from a process id gives
  // no node at all, rather than 4711.
  EXPECT_EQ(node_of_socket_name("node-12.sock"), 12);
  EXPECT_EQ(node_of_socket_name("node-12-4711.sock"), 12);
  EXPECT_FALSE(node_of_socket_name("pid-4711.sock"));
}

TEST(SysopFolder, WhoMayAttach) {
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::optional<gid_t> sysop_group;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {1000, 1000, {}, std::nullopt, true},     // the door's own user
      {0, 0, {}, std::nullopt, false},          // not even root, unless it is the door's user
      {1001, 1001, {}, std::nullopt, false},    // another user
      {1001, 50, {}, gid_t{50}, true},          // the sysop group as primary group
      {1001, 1001, {20, 50}, gid_t{50}, true},  // ... or among the others
      {1001, 1001, {20}, gid_t{50}, false},
  };
  for (const Case& c : cases) {
    // The door's user is 1000 throughout. In the last case the peer does have another group, 20,
    // but only membership of group 50 would let it in.
    EXPECT_EQ(may_attach(PeerCredentials{1, c.uid, c.gid, c.groups}, 1000, c.sysop_group),
              c.allowed)
        << "uid " << c.uid;
  }
}

TEST(AttachConsole, TakesItsNodesNameReplacingAStaleSocketAndRemovesItAtTheEnd) {
  TempFolder folder;
  // What a killed door leaves: a socket file nobody listens on.
  const std::string stale = folder.path().string() + "/" + node_socket_name(3);
  {
    // Bound but never listened on. Closing a Unix socket does not remove its file, so the name is
    // still there when this block ends.
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  // No status has named a node yet, so the console serves under its process id and leaves the
  // stale file alone.
  auto console = console_in(folder);
  EXPECT_EQ(list_door_sockets(folder.path().string()),
            (std::vector<std::string>{node_socket_name(3), pid_socket_name(::getpid())}));
  // The first status with a node moves the console to that node's name: the stale file gives way
  // and the process id name goes.
  console->door_status_changed(status_of_node(3), DoorEvent::Changed);
  EXPECT_EQ(console->socket_path(), stale);
  EXPECT_EQ(list_door_sockets(folder.path().string()),
            (std::vector<std::string>{node_socket_name(3)}));
  // A file in the list could still be the dead one; a connection proves that somebody listens
  // behind it.
  EXPECT_EQ(connect_to_door(stale).outcome, ConnectOutcome::Connected);

  // The sockets must be gone after finish itself, while the console object still exists. The
  // temporary Screen lives until the end of this statement, so its view holds for the whole call.
  console->finish(Screen{}.view());
  EXPECT_TRUE(list_door_sockets(folder.path().string()).empty());
}

TEST(AttachConsole, ClientsSeeTheStatusAndScreenAndTheirKeysReachTheDoor) {
  TempFolder folder;
  auto console = console_in(folder);
  console->door_status_changed(status_of_node(1), DoorEvent::Changed);

  // The path is asked for after the status, as the node's number has changed it by now.
  TestClient watcher(console->socket_path());
  TestClient sysop(console->socket_path());
  watcher.hello(attach::ViewMode::Watch);
  sysop.hello(attach::ViewMode::Attach);
  ASSERT_TRUE(pump_until(*console, [&] { return console->clients() == 2; }));

  Screen screen;
  screen.put(0, 0, 'H', 0x0F);
  // The same screen is presented in each round until both clients have what they need. Only the
  // attached one is waited on for a screen; the watcher is waited on for a status.
  ASSERT_TRUE(pump_until(*console, [&] {
    console->present(screen.view());
    watcher.take();
    sysop.take();
    return sysop.screen().has_value() && watcher.last(MessageType::Status) != nullptr;
  }));
  EXPECT_EQ(sysop.screen()->cells.substr(0, 2), "H\x0F");
  EXPECT_EQ(sysop.frames.front().type, static_cast<uint8_t>(MessageType::Hello));

  // A change goes as a change, and only to the attached client.
  screen.put(1, 0, 'i');
  screen.cursor_column = 2;
  console->present(screen.view());
  console->present(screen.view());  // nothing new: nothing sent
  // The cursor's new column marks the arrival of the change. Reading through the optional is sound
  // here because the wait above ended with a screen in place.
  ASSERT_TRUE(pump_until(*console, [&] {
    sysop.take();
    return sysop.screen()->cursor_column == 2;
  }));
  EXPECT_EQ(sysop.screen()->cells.substr(0, 4), "H\x0Fi\x07");
  // Exactly one change shows that neither the second present just above nor the repeated ones in
  // the first wait sent anything.
  EXPECT_EQ(sysop.count(MessageType::ScreenUpdate), 1);
  watcher.take();
  EXPECT_EQ(watcher.count(MessageType::Screen) + watcher.count(MessageType::ScreenUpdate), 0);

  // Keys from either client, and Ctrl-Break.
  std::string keys;
  attach::put_key(keys, 0x1F73);
  sysop.send(keys);
  keys.clear();
  attach::put_empty(keys, MessageType::CtrlBreak);
  watcher.send(keys);
  std::vector<KeyEvent> got;
  // One round may bring no key, one or both, so the inner loop empties the queue and got keeps
  // what earlier rounds found.
  ASSERT_TRUE(pump_until(*console, [&] {
    while (auto k = console->read_key()) got.push_back(*k);
    return got.size() == 2;
  }));
  EXPECT_EQ(got[0].code, 0x1F73);
  EXPECT_EQ(got[1].kind, KeyEvent::Kind::CtrlBreak);

  // The page's tones and the bell reach every client; the end says how the door ended.
  console->tone_relay().set_tone(Micros{1000}, 1500);
  console->bell();
  DoorStatus ended = status_of_node(1);
  ended.exit_code = 3;
  // The ending status goes out before finish closes the connections, so it is the last status each
  // client holds.
  console->door_status_changed(ended, DoorEvent::Ended);
  console->finish(screen.view());
  for (TestClient* c : {&watcher, &sysop}) {
    // take() turns false only when everything before the close has been read, so the checks below
    // see all the frames.
    ASSERT_TRUE(pump_until(*console, [&] { return !c->take(); }));
    ASSERT_NE(c->last(MessageType::Tone), nullptr);
    EXPECT_EQ(attach::read_tone(c->last(MessageType::Tone)->payload)->freq_hz, 1500U);
    EXPECT_NE(c->last(MessageType::Bell), nullptr);
    const auto last = attach::read_status(c->last(MessageType::Status)->payload);
    EXPECT_EQ(last->event, DoorEvent::Ended);
    EXPECT_EQ(last->exit_code, 3);
  }
}

TEST(AttachConsole, AClientThatStopsReadingHoldsNothingUpAndGetsTheScreenAnewLater) {
  TempFolder folder;
  auto console = console_in(folder);
  TestClient slow(console->socket_path());
  // A small receive buffer makes the console's writes back up soon.
  int small = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  slow.hello(attach::ViewMode::Attach);
  ASSERT_TRUE(pump_until(*console, [&] { return console->clients() == 1; }));

  // Far more than the socket and the console's bound hold, while the client reads nothing.
  Screen screen;
  // Each round rewrites one whole row. When a row's turn comes again 25 rounds later, its letters
  // have moved on by 25 of 26, so all 80 cells differ: 160 bytes a round, 480,000 over the loop,
  // in cells alone.
  for (int i = 0; i < 3000; ++i) {
    for (int c = 0; c < 80; ++c) screen.put(c, i % 25, static_cast<char>('A' + (i + c) % 26));
    screen.cursor_column = i % 80;
    // Nobody reads the client meanwhile, as this is the only thread. A present that waited for
    // room would hang the test here.
    console->present(screen.view());
    console->take_input();
  }
  EXPECT_EQ(console->clients(), 1);  // still there

  // Reading again, it ends up with the screen as it stands.
  ASSERT_TRUE(pump_until(*console, [&] {
    slow.take();
    const auto shown = slow.screen();
    return shown && shown->cells == std::string(screen.cells.begin(), screen.cells.end()) &&
           shown->cursor_column == screen.cursor_column;
  }));
  // One full screen from the start and at least one more after the client fell behind: it catches
  // up from a fresh screen, not from a long queue of changes.
  EXPECT_GE(slow.count(MessageType::Screen), 2);
}

TEST(AttachConsole, AClientOfAnotherMajorVersionIsTurnedAway) {
  TempFolder folder;
  auto console = console_in(folder);
  TestClient old(console->socket_path());
  std::string out;
  attach::put_client_hello(out, attach::ClientHello{0x0200, attach::ViewMode::Watch});
  old.send(out);
  // The refusal is read before the close is seen, so it is already in the client's frames when the
  // wait ends.
  ASSERT_TRUE(pump_until(*console, [&] { return !old.take(); }));
  ASSERT_NE(old.last(MessageType::Refused), nullptr);
  EXPECT_EQ(console->clients(), 0);
}

}  // namespace
}  // namespace machine::host

namespace machine::host {
namespace {

TEST(AttachConsole, OnlyAnAttachedClientsKeyGetsAShellTerminal) {
  TempFolder folder;
  auto console = console_in(folder);
  TestClient watcher(console->socket_path());
  TestClient sysop(console->socket_path());
  watcher.hello(attach::ViewMode::Watch);
  sysop.hello(attach::ViewMode::Attach);
  std::string f3;
  attach::put_key(f3, 0x3D00);
  // Waits until the door has read the key, not just until it was sent, since the terminal depends
  // on whose key was read last.
  const auto key_from = [&](const TestClient& c) {
    c.send(f3);
    std::optional<KeyEvent> k;
    EXPECT_TRUE(pump_until(*console, [&] { return (k = console->read_key()).has_value(); }));
  };
  EXPECT_FALSE(console->child_terminal());  // no key yet: nobody to run it for
  // The watcher goes first, so the refusal that follows can't be put down to an earlier key from
  // the attached client.
  key_from(watcher);
  EXPECT_FALSE(console->child_terminal());
  key_from(sysop);
  const auto terminal = console->child_terminal();
  ASSERT_TRUE(terminal);
  EXPECT_TRUE(terminal->own_session);
  // A real terminal device, with the same descriptor for both directions.
  EXPECT_EQ(::isatty(terminal->input), 1);
  EXPECT_EQ(terminal->output, terminal->input);
  console->resume();  // no shell ran: the terminal goes
}

}  // namespace
}  // namespace machine::host

namespace machine::host {
namespace {

// Clients come and go in every order while others stay: the door and the ones that stay go on,
// and every client hears how many are attached.
TEST(AttachConsole, ClientsLeavingInAnyOrderDisturbNeitherTheDoorNorTheOthers) {
  TempFolder folder;
  auto console = console_in(folder);
  console->door_status_changed(status_of_node(2), DoorEvent::Changed);
  for (const auto& [first, second] : std::vector<std::pair<attach::ViewMode, attach::ViewMode>>{
           {attach::ViewMode::Watch, attach::ViewMode::Attach},
           {attach::ViewMode::Attach, attach::ViewMode::Watch},
           {attach::ViewMode::Attach, attach::ViewMode::Attach}}) {
    auto leaving = std::make_unique<TestClient>(console->socket_path());
    TestClient staying(console->socket_path());
    leaving->hello(first);
    staying.hello(second);
    ASSERT_TRUE(pump_until(*console, [&] { return console->clients() == 2; }));
    leaving.reset();
    ASSERT_TRUE(pump_until(*console, [&] { return console->clients() == 1; }));
    std::string key;
    attach::put_key(key, 0x1E61);
    staying.send(key);
    ASSERT_TRUE(pump_until(*console, [&] { return console->read_key().has_value(); }));
    ASSERT_TRUE(staying.take());
    const auto last = attach::read_status(staying.last(MessageType::Status)->payload);
    EXPECT_EQ(last->attached, second == attach::ViewMode::Attach ? 1 : 0);
  }
  // A hundred that connect and close at once.
  for (int i = 0; i < 100; ++i) {
    const TestClient brief(console->socket_path());
    if (i % 3 == 0) brief.hello(attach::ViewMode::Attach);
    console->take_input();
  }
  ASSERT_TRUE(pump_until(*console, [&] { return console->clients() == 0; }));
}

// Idle connections never keep a client out, and are closed when they say nothing in time.
TEST(AttachConsole, IdleConnectionsAreClosedAndNeverKeepTheDoorsUserOut) {
  TempFolder folder;
  AttachOptions options;
  options.folder = folder.path().string();
  options.hello_time = std::chrono::milliseconds(300);
  auto console = make_attach_console(options);
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<TestClient>(console->socket_path()));
    console->take_input();
  }
  TestClient sysop(console->socket_path());
  sysop.hello(attach::ViewMode::Attach);
  ASSERT_TRUE(pump_until(*console, [&] {
    sysop.take();
    return sysop.last(MessageType::Status) != nullptr;
  }));
  // Past their time the idle ones are closed by the door: the timer wakes it.
  ASSERT_TRUE(pump_until(*console, [&] { return console->clients() == 1; }));
  for (auto& c : idle) EXPECT_FALSE(c->take());
  EXPECT_TRUE(sysop.take());
}

}  // namespace
}  // namespace machine::host
