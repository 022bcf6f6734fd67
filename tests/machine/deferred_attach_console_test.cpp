// The default console of a door with no terminal: its socket is made only once the run needs
// it, and a folder that cannot be used then leaves the door to go on without a console.

#include "machine/host/deferred_attach_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/host/headless_console.h"
#include "machine/host/sysop_folder.h"
#include "testing/temp_folder.h"

namespace machine::host {
namespace {

namespace fs = std::filesystem;

using rig::TempFolder;

// A console served in a folder below the test's own, made when it is first needed, with a
// record of what it did.
struct Rig {
  TempFolder top;
  std::string folder = top.path().string() + "/sysop";
  int opened = 0;
  std::vector<std::string> fell_back;  // the messages
  std::vector<std::string> last_screens;
  DeferredAttachConsole console{DeferredAttachOptions{
      .open =
          [this] {
            ++opened;
            prepare_sysop_folder(folder, std::nullopt);
            AttachOptions options;
            options.folder = folder;
            options.last_screen = [this](const std::string& text) { last_screens.push_back(text); };
            return make_attach_console(options);
          },
      .fall_back = [this](const std::string& why) -> std::unique_ptr<ConsoleBackend> {
        fell_back.push_back(why);
        HeadlessOptions options;
        options.print_last_screen = false;
        return make_headless_console({}, options);
      },
      .last_screen = [this](const std::string& text) { last_screens.push_back(text); }}};

  [[nodiscard]] std::vector<std::string> sockets() const {
    return fs::exists(folder) ? list_door_sockets(folder) : std::vector<std::string>{};
  }
};

VideoView screen_saying(std::vector<uint8_t>& cells, const std::string& text) {
  cells.assign(80 * 25 * 2, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells.at(i * 2) = static_cast<uint8_t>(text[i]);
    cells.at(i * 2 + 1) = 0x07;
  }
  VideoView v;
  v.cells = cells;
  return v;
}

TEST(DeferredAttachConsole, ARunThatNeverNeedsItMakesNoSocketAndStillLeavesItsLastScreen) {
  Rig rig;
  std::vector<uint8_t> cells;
  // Drawing, the keyboard looked at, a bell and the end's status: none of them needs a client.
  rig.console.present(screen_saying(cells, "Usage: NATTERBY"));
  rig.console.take_input();
  EXPECT_FALSE(rig.console.read_key());
  EXPECT_FALSE(rig.console.input_queued());
  EXPECT_FALSE(rig.console.child_terminal());
  EXPECT_EQ(rig.console.wake_fd(), -1);
  rig.console.bell();
  rig.console.door_status_changed(DoorStatus{}, DoorEvent::Ended);
  rig.console.finish(screen_saying(cells, "Usage: NATTERBY"));

  EXPECT_EQ(rig.opened, 0);
  EXPECT_FALSE(fs::exists(rig.folder));
  ASSERT_EQ(rig.last_screens.size(), 1U);
  EXPECT_EQ(rig.last_screens[0].rfind("Usage: NATTERBY", 0), 0U) << rig.last_screens[0];
  rig.console.before_wait();  // after the end, nothing more is made
  EXPECT_EQ(rig.opened, 0);
}

TEST(DeferredAttachConsole, TheFirstWaitKeyboardTestOrStatusServesTheSocketOnce) {
  const std::vector<std::pair<const char*, std::function<void(DeferredAttachConsole&)>>> needs{
      {"the first wait", [](DeferredAttachConsole& c) { c.before_wait(); }},
      {"the first look at the keyboard", [](DeferredAttachConsole& c) { c.start_key_input(); }},
      {"the first status report",
       [](DeferredAttachConsole& c) {
         DoorStatus s;
         s.node = 4;
         s.caller_known = true;
         c.door_status_changed(s, DoorEvent::Changed);
       }},
  };
  for (const auto& [what, need] : needs) {
    SCOPED_TRACE(what);
    Rig rig;
    need(rig.console);
    ASSERT_EQ(rig.opened, 1);
    EXPECT_TRUE(rig.console.opened());
    EXPECT_GE(rig.console.wake_fd(), 0);
    EXPECT_EQ(rig.sockets().size(), 1U);
    // Once served, it stays the same console; its node's name once the door tells it.
    rig.console.before_wait();
    DoorStatus s;
    s.node = 7;
    s.caller_known = true;
    rig.console.door_status_changed(s, DoorEvent::Changed);
    EXPECT_EQ(rig.opened, 1);
    EXPECT_EQ(rig.sockets(), std::vector<std::string>{node_socket_name(7)});
    std::vector<uint8_t> cells;
    rig.console.finish(screen_saying(cells, "bye"));
    EXPECT_TRUE(rig.sockets().empty());
    EXPECT_EQ(rig.last_screens.size(), 1U);
    EXPECT_TRUE(rig.fell_back.empty());
  }
}

TEST(DeferredAttachConsole, AFolderThatCannotBeUsedThenLeavesTheDoorWithoutAConsole) {
  Rig rig;
  {
    std::FILE* f = std::fopen(rig.folder.c_str(), "w");  // a file where the folder should be
    ASSERT_NE(f, nullptr);
    (void)std::fclose(f);
  }
  rig.console.present(VideoView{});
  EXPECT_TRUE(rig.fell_back.empty());  // nothing said before the run needs the console
  rig.console.before_wait();
  rig.console.start_key_input();
  ASSERT_EQ(rig.fell_back.size(), 1U);
  EXPECT_NE(rig.fell_back[0].find(rig.folder), std::string::npos) << rig.fell_back[0];
  EXPECT_EQ(rig.console.wake_fd(), -1);
  EXPECT_FALSE(rig.console.read_key());
  std::vector<uint8_t> cells;
  rig.console.finish(screen_saying(cells, "bye"));
  EXPECT_TRUE(rig.last_screens.empty());  // the fall-back's to write, and it was told not to
}

}  // namespace
}  // namespace machine::host
