// Paging the sysop on the virtual clock: the reason prompt, the bar, the answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "door/door.h"
#include "machine/host/scripted_line.h"
#include "machine/scan_codes.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace door {
namespace {

using machine::Micros;
using machine::rig::default_test_config;
using machine::rig::TestMachine;
namespace key = machine::key;

// Anything below a whole microsecond is dropped, far finer than the limits the tests compare with.
constexpr Micros seconds(double s) {
  return Micros{static_cast<int64_t>(s * 1'000'000)};
}

// Each test gets a newly built fixture whose folder serves as drive C:, with a short page script
// in it before the test adds files of its own.
class PagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is in lower case on the host while the switch asks for PAGE.SND, so the drive has
    // to find it whatever its case.
    std::ofstream(root_ / "page.snd", std::ios::binary) << "TONE 440 10\r\nWAIT 10\r\n";
  }

  // Index 2 is drive C:. The start directory is the same folder, so a script named without a path,
  // as in /S=PAGE.SND, is looked for there.
  machine::MachineConfig config(std::vector<std::string> args) {
    machine::MachineConfig c = default_test_config();
    c.drives[2] = machine::rig::host_path(root_);
    c.start_directory = machine::rig::host_path(root_);
    c.arguments = std::move(args);
    return c;
  }

  // Has to stay above root_, which is initialised from it: members are built in the order they are
  // declared.
  machine::rig::TempFolder temp_{"natterby-page"};
  std::filesystem::path root_ = temp_.path();
};

// A door whose two chats only note their name and return at once, so a test sees which one a page
// led to and the door goes straight on to its goodbye. The hooks hold `this`, so a Call has to
// stay where it was built.
struct Call {
  explicit Call(machine::MachineConfig c,
                std::array<std::unique_ptr<machine::LineDevice>, 4> lines = {})
      : t(std::move(c), std::move(lines)), d(t.m()) {
    d.line_chat = [this] { chats += "line;"; };
    d.split_chat = [this] { chats += "split;"; };
  }
  int run() { return d.Run(); }
  // Declared before d, which is built on this machine and therefore has to be destroyed first.
  TestMachine t;
  Door d;
  std::string chats;
};

// The reason is in at second 1 and the bar gains about a cell a second until it has eighteen, so
// the keys at second 40 meet the mail invitation and not the page.
TEST_F(PagingTest, UnansweredPageFillsTheBarAndInvitesMail) {
  Call call(config({"/L", "/T=30", "/S=PAGE.SND"}));
  call.t.type_at(seconds(1), "help me\r");
  call.t.type_at(seconds(40), "x\r");  // only Enter ends the last wait
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(call.chats, "");
  EXPECT_EQ(call.t.row_text(7).substr(23), "Please enter reason to page SysOp");
  EXPECT_EQ(call.t.row_text(9).substr(1, 7), "help me");
  EXPECT_EQ(call.t.row_text(18).substr(30, 18), std::string(18, '\xdb'));
  EXPECT_EQ(call.t.row_text(21), "Why not try leaving the SysOp some mail?");
  EXPECT_EQ(call.t.row_text(22), "Press <ENTER> to continue");
  // Column 8 is the E of <ENTER>, just after "Press <", so this checks the colour of the key's
  // name.
  EXPECT_EQ(call.t.attr_at(8, 22), 0x0B);
  // About eighteen seconds of paging, with the tones sounding.
  const auto& tones = call.t.speaker().changes();
  // Has to stop the test here, since front() and back() below need at least one entry.
  ASSERT_FALSE(tones.empty());
  const Micros paging = tones.back().at - tones.front().at;
  EXPECT_GT(paging, seconds(16.5));
  EXPECT_LT(paging, seconds(19));
  // The two bottom rows are blank once the door has ended.
  EXPECT_EQ(call.t.row_text(24), "");
  EXPECT_EQ(call.t.row_text(25), "");
}

TEST_F(PagingTest, SysopAnswersWithTheChatOfHisKey) {
  struct Case {
    std::vector<uint16_t> answer;
    std::string chats;
  };
  // C in either case picks the line chat; the other answers here, Enter and the blank included,
  // pick the split chat.
  const std::vector<Case> cases{
      {{key::for_char('c')}, "line;"},
      {{key::for_char('C')}, "line;"},
      {{key::for_char('s')}, "split;"},
      {{key::kEnter}, "split;"},
      {{key::for_char(' ')}, "split;"},
      // F1 swaps the bars and is no answer; the next key decides.
      {{key::kF1, key::for_char('c')}, "line;"},
  };
  for (const auto& c : cases) {
    Call call(config({"/L", "/T=30", "/S=PAGE.SND"}));
    call.t.type_at(seconds(1), "why\r");
    // The second is added before the key is set, so the first key comes at second 6 and the one
    // after F1 at second 7, both well inside the eighteen seconds of the page.
    Micros at = seconds(5);
    for (const uint16_t k : c.answer) call.t.key_at(at += seconds(1), k);
    EXPECT_EQ(call.run(), 0);
    EXPECT_EQ(call.chats, c.chats);
    // The goodbye follows the chat.
    EXPECT_NE(call.t.screen_text().find("Returning to BBS.."), std::string::npos);
  }
}

TEST_F(PagingTest, F1DuringPagingShowsTheHelpBar) {
  Call call(config({"/L", "/T=30", "/S=PAGE.SND"}));
  call.t.type_at(seconds(1), "why\r");
  call.t.key_at(seconds(5), key::kF1);
  call.t.key_at(seconds(8), key::kF10);  // ends the door where it stands
  EXPECT_EQ(call.run(), 0);
  // F1 puts the help bar in the status bar's place and the page goes on; without the F10 three
  // seconds later it would run to its end.
  EXPECT_FALSE(call.d.sysop.StatusBarShown);
  EXPECT_EQ(call.chats, "");
}

TEST_F(PagingTest, EmptyReasonAsksForBetterAndPlaysNoSound) {
  Call call(config({"/L", "/T=30", "/S=PAGE.SND"}));
  call.t.type_at(seconds(1), "\r");
  // This is not taken as a second reason: a page started by the q would sound its tones, and the
  // speaker has to stay silent.
  call.t.type_at(seconds(2), "q\r");
  EXPECT_EQ(call.run(), 0);
  EXPECT_TRUE(call.t.speaker().changes().empty());
  EXPECT_NE(call.t.screen_text().find("Returning to BBS.."), std::string::npos);
}

TEST_F(PagingTest, LongTonesLetSecondsPassUnseen) {
  std::ofstream(root_ / "long.snd", std::ios::binary) << "TONE 440 300\r\n";
  Call call(config({"/L", "/T=30", "/S=LONG.SND"}));
  call.t.type_at(seconds(1), "why\r");
  // The page lasts about a minute with this script, so Enter has to come later than in the other
  // tests, or it would answer the page instead of ending the mail invitation.
  call.t.type_at(seconds(100), "\r");
  EXPECT_EQ(call.run(), 0);
  // Each tone lets its seconds pass unseen, so each moves the bar one cell: eighteen tones
  // of 60 ticks, about a minute.
  // (Switching the speaker on sounds the count still loaded for a moment before the new
  // one is in, as on a PC; only tones that last count here.)
  const auto& tones = call.t.speaker().changes();
  int starts = 0;
  // An entry lasts until the next one, so the last entry has no length and is left out. Writing i
  // + 1 < size() instead of i < size() - 1 also keeps an empty list from wrapping round to a huge
  // count.
  for (std::size_t i = 0; i + 1 < tones.size(); ++i) {
    if (tones[i].freq_hz != 0 && tones[i + 1].at - tones[i].at > Micros{1000}) ++starts;
  }
  EXPECT_EQ(starts, 18);
  ASSERT_FALSE(tones.empty());
  const Micros paging = tones.back().at - tones.front().at;
  // 60 ticks at about 18.2 a second are 3.3 seconds, so eighteen tones take about 59.3 seconds,
  // between the limits of 57.6 and 61.2.
  EXPECT_GT(paging, seconds(18 * 3.2));
  EXPECT_LT(paging, seconds(18 * 3.4));
}

TEST_F(PagingTest, MissingScriptIsRunTimeErrorTwoAndNoSlashSStillPages) {
  {
    Call call(config({"/L", "/T=30", "/S=NONE.SND"}));
    call.t.type_at(seconds(1), "why\r");
    // The exit code is the number of the run-time error, and 2 is DOS's "file not found".
    EXPECT_EQ(call.run(), 2);
    EXPECT_NE(call.t.screen_text().find("Runtime error 002"), std::string::npos);
  }
  {
    // Without /S there is no file to miss: the page runs its full length and ends in the mail
    // invitation, which the Enter at second 40 closes.
    Call call(config({"/L", "/T=30"}));
    call.t.type_at(seconds(1), "why\r");
    call.t.type_at(seconds(40), "\r");
    EXPECT_EQ(call.run(), 0);
    EXPECT_FALSE(call.t.speaker().changes().empty());  // the built-in chirp
    EXPECT_EQ(call.t.row_text(21), "Why not try leaving the SysOp some mail?");
  }
}

TEST_F(PagingTest, KeyWaitingBeforeTheFirstSecondIsAnsweredToo) {
  Call call(config({"/L", "/T=30", "/S=PAGE.SND"}));
  call.t.type_at(seconds(1), "why\rs");  // the answer right behind the reason
  EXPECT_EQ(call.run(), 0);
  // A page that emptied the keyboard before it began would lose the s and run out with no chat at
  // all.
  EXPECT_EQ(call.chats, "split;");
}

TEST_F(PagingTest, CallersKeyCancelsThePageThroughTheFossilOrTheDoorsOwnDriver) {
  for (const bool fossil : {true, false}) {
    auto line = std::make_unique<machine::host::ScriptedLine>();
    // The machine takes over the line, so a bare pointer is kept to script it and to read what was
    // sent. It may be used as long as the Call lives.
    auto* caller = line.get();
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    // Slot 1 is COM2, the port that /P=2 names below.
    lines[1] = std::move(line);
    machine::MachineConfig c = config({"/P=2", "/B=2400", "/T=30", "/S=PAGE.SND"});
    c.fossil_resident = fossil;
    Call call(std::move(c), std::move(lines));
    caller->add_bytes(seconds(1), "why\r");
    caller->add_bytes(seconds(6), "x");
    EXPECT_EQ(call.run(), 0) << fossil;
    EXPECT_EQ(call.chats, "") << fossil;
    const std::string sent = caller->sent_text();
    EXPECT_NE(sent.find("Please enter reason to page SysOp"), std::string::npos) << fossil;
    EXPECT_NE(sent.find("Returning to BBS.."), std::string::npos) << fossil;
    // A cancelled page goes to the goodbye without the mail invitation, which is why no Enter is
    // scripted for the caller.
    EXPECT_EQ(sent.find("Why not try"), std::string::npos) << fossil;
    EXPECT_TRUE(caller->dtr()) << fossil;  // the BBS keeps the line
  }
}

}  // namespace
}  // namespace door

namespace door {
namespace {

TEST_F(PagingTest, HotKeysEndTheDoorFromInsideEitherChat) {
  // Two strings, each a length byte with its text behind it: the 5 at 1258 counts TITLE, the 5 at
  // 1374 counts SYSOP. A longer text needs its length byte changed too. The RA variable set below
  // names the folder of this file.
  std::string record(6331, '\0');
  record[1258] = 5;
  record.replace(1259, 5, "TITLE");
  record[1374] = 5;
  record.replace(1375, 5, "SYSOP");
  std::ofstream(root_ / "CONFIG.RA", std::ios::binary) << record;
  for (const char answer : {'c', 's'}) {
    for (const uint16_t hot : {key::kF10, key::function_key(2)}) {
      machine::MachineConfig c = config({"/L", "/T=30", "/S=PAGE.SND"});
      c.environment.push_back("RA=C:\\");
      // Built without Call, whose hooks would replace the chats: here the door's own chats have to
      // be running when the hot key comes.
      TestMachine t(c);
      Door d(t.m());
      t.type_at(seconds(1), "why\r");
      t.key_at(seconds(5), key::for_char(static_cast<uint8_t>(answer)));
      t.type_at(seconds(6), "hello");
      t.key_at(seconds(7), hot);
      EXPECT_EQ(d.Run(), 0);
      // The chat was on when the key came, and nothing of the goodbye followed.
      EXPECT_NE(t.screen_text().find("hello"), std::string::npos) << answer;
      // What was typed is still on the screen because a hot key ends the door where it stands,
      // while a normal end of the chat goes on to the goodbye.
      EXPECT_EQ(t.screen_text().find("Returning to BBS.."), std::string::npos) << answer;
      EXPECT_EQ(t.row_text(24), "") << answer;
      EXPECT_EQ(t.row_text(25), "") << answer;
    }
  }
}

}  // namespace
}  // namespace door

namespace door {
namespace {

TEST_F(PagingTest, AutoGoesStraightIntoSplitChatAndEscEndsTheCall) {
  std::string record(6331, '\0');
  record[1258] = 5;
  record.replace(1259, 5, "TITLE");
  std::ofstream(root_ / "CONFIG.RA", std::ios::binary) << record;
  // /AUTO leads into the chat with no reason asked, so no reason is typed here. LEE joins the
  // alias, and the chat shows ANN LEE as [Ann Lee].
  machine::MachineConfig c = config({"/L", "/T=30", "/AUTO", "/A=ANN", "LEE"});
  c.environment.push_back("RA=C:\\");
  TestMachine t(c);
  Door d(t.m());
  bool chat_seen = false;
  // 0x41 is the scan code of F7. The callback runs in the middle of Run(), while the chat is still
  // on the screen; after Run() the goodbye has followed.
  d.in.AddHotKey(0x41, [&] {  // F7: a look at the screen while the chat runs
    chat_seen = t.row_text(1).find("TITLE") != std::string::npos &&
                t.row_text(13).find("[Ann Lee]") != std::string::npos;
  });
  t.key_at(seconds(1), key::function_key(7));
  t.key_at(seconds(2), key::kEsc);
  EXPECT_EQ(d.Run(), 0);
  // Stays false if F7 never reached its callback, so this also proves that the chat was reading
  // keys.
  EXPECT_TRUE(chat_seen);
  EXPECT_TRUE(t.speaker().changes().empty());  // no page
  EXPECT_NE(t.screen_text().find("Returning to BBS.."), std::string::npos);
}

TEST_F(PagingTest, TheHostIsToldEveryPhaseOfTheCall) {
  TestMachine t(config({"/L", "/T=30", "/U=Ann", "Lee", "/N=2", "/S=PAGE.SND"}));
  Door d(t.m());
  t.type_at(seconds(1), "need you\r");
  t.type_at(seconds(4), "c");
  t.key_at(seconds(6), key::kEsc);  // Esc ends the line chat
  EXPECT_EQ(d.Run(), 0);

  std::vector<machine::DoorPhase> phases;
  std::vector<machine::DoorEvent> events;
  // The log can hold several entries for one phase, so repeats in a row are folded into one, and
  // plain Changed entries are kept out of the events. Nothing is typed in this chat, so no
  // ChatLine is among them.
  for (const auto& change : t.console().status_log()) {
    if (phases.empty() || phases.back() != change.status.phase) {
      phases.push_back(change.status.phase);
    }
    if (change.event != machine::DoorEvent::Changed) events.push_back(change.event);
  }
  using P = machine::DoorPhase;
  EXPECT_EQ(phases,
            (std::vector<P>{P::Starting, P::ReasonPrompt, P::Paging, P::LineChat, P::Ending}));
  EXPECT_EQ(events, (std::vector<machine::DoorEvent>{machine::DoorEvent::PageStarted,
                                                     machine::DoorEvent::PageEnded,
                                                     machine::DoorEvent::Ended}));
  // The last status still has to carry what earlier phases filled in, such as the reason and the
  // caller's name, beside the exit code that is known only at the end.
  const machine::DoorStatus& last = t.console().status_log().back().status;
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_EQ(last.user_name, "Ann Lee");
  EXPECT_EQ(last.node, 2);
  EXPECT_EQ(last.page_reason, "need you");
  EXPECT_TRUE(last.local);
  ASSERT_TRUE(last.deadline.has_value());
}

}  // namespace
}  // namespace door

namespace door {
namespace {

// However the door ends inside a chat, what either side had typed of its line is told to the
// host (and so reaches the chat log), as at the sysop's Esc.
TEST_F(PagingTest, EveryEndOfAChatFinishesTheLinesBeingTyped) {
  std::string record(6331, '\0');
  record[1258] = 5;
  record.replace(1259, 5, "TITLE");
  std::ofstream(root_ / "CONFIG.RA", std::ios::binary) << record;
  enum class End { Esc, F2, F10, CarrierLost, TimeExpired, Halt, RunError, CtrlBreak };
  struct Case {
    End end;
    int exit_code;
  };
  // An ending by the sysop gives 0, a lost carrier 3 and expired time 4. Halt and RunError pass on
  // the number they are given, here 7 and 203, and Ctrl-Break gives 255.
  for (const Case c : {Case{End::Esc, 0}, Case{End::F2, 0}, Case{End::F10, 0},
                       Case{End::CarrierLost, 3}, Case{End::TimeExpired, 4}, Case{End::Halt, 7},
                       Case{End::RunError, 203}, Case{End::CtrlBreak, 255}}) {
    for (const char answer : {'c', 's'}) {
      // Names the case in a failure message: "3s" is the lost carrier in the split chat.
      const std::string what = std::to_string(static_cast<int>(c.end)) + answer;
      auto line = std::make_unique<machine::host::ScriptedLine>();
      auto* caller = line.get();
      std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
      lines[0] = std::move(line);
      // One minute serves all the cases: the other endings are scripted for second 8 or 9, long
      // before the time is up.
      machine::MachineConfig config_ = config({"/P=1", "/B=19200", "/T=1", "/S=PAGE.SND"});
      config_.environment.push_back("RA=C:\\");
      TestMachine t(std::move(config_), std::move(lines));
      Door d(t.m());
      caller->add_bytes(seconds(1), "why\r");
      t.key_at(seconds(5), key::for_char(static_cast<uint8_t>(answer)));
      // The caller finishes one line and leaves the next open, and the sysop leaves his open too.
      // Those two open lines are what each ending has to hand to the host.
      caller->add_bytes(seconds(6), "hello sysop\rhow are y");
      t.type_at(seconds(7), "fine tha");
      switch (c.end) {
        case End::Esc:
          t.key_at(seconds(8), key::kEsc);
          t.type_at(seconds(9), "\r");  // the goodbye's pause is over before this
          break;
        case End::F2:
          t.key_at(seconds(8), key::function_key(2));
          break;
        case End::F10:
          t.key_at(seconds(8), key::kF10);
          break;
        case End::CarrierLost:
          caller->set_carrier_at(seconds(8), false);
          break;
        case End::TimeExpired:
          break;  // a minute after the start
        case End::Halt:
        case End::RunError:
          // An ending from below the door, as a failed write or an exhausted heap gives it.
          d.in.AddHotKey(0x43, [&t, &c] {
            if (c.end == End::Halt) t.m().halt(c.exit_code);
            t.m().run_error(c.exit_code);
          });
          t.key_at(seconds(8), key::function_key(9));
          break;
        case End::CtrlBreak:
          t.break_at(seconds(8));
          t.type_at(seconds(9), "x");  // the next read notices it
          break;
      }
      int exit_steps = 0;
      // Pushed before the run to count the passes: each way out has to go through the exit chain,
      // and through it once.
      t.m().exit_chain().push([&exit_steps] { ++exit_steps; });
      EXPECT_EQ(d.Run(), c.exit_code) << what;
      EXPECT_EQ(exit_steps, 1) << what;
      std::vector<std::string> said;
      for (const auto& change : t.console().status_log()) {
        if (change.event != machine::DoorEvent::ChatLine) continue;
        said.push_back(std::string(change.status.chat_side == machine::ChatSide::Sysop
                                       ? "sysop: "
                                       : "caller: ") +
                       change.status.chat_line);
      }
      // The finished line was told first and has to stay in front, so the sort begins behind it.
      std::sort(said.begin() + 1, said.end());  // the two unfinished lines in either order
      EXPECT_EQ(said, (std::vector<std::string>{"caller: hello sysop", "caller: how are y",
                                                "sysop: fine tha"}))
          << what;
    }
  }
}

// However a page ends, the host is told how, and the phase it leads to comes with the news.
TEST_F(PagingTest, EveryWayAPageEndsIsToldWithThePhaseItLeadsTo) {
  using O = machine::PageOutcome;
  using P = machine::DoorPhase;
  struct Case {
    const char* name;
    O outcome;
    std::optional<P> phase_at_end;  // the phase the PageEnded news carries; none: no such news
    int exit_code;
  };
  // The first four endings lead on to another phase and are told as PageEnded. The last three end
  // the door during the page, so their outcome shows only in the last status.
  const std::vector<Case> cases{
      {"line chat", O::AnsweredLineChat, P::LineChat, 0},
      {"split chat", O::AnsweredSplitChat, P::SplitChat, 0},
      {"caller cancels", O::CancelledByCaller, P::Ending, 0},
      {"nobody answers", O::RanOut, P::MailInvitation, 0},
      {"F10", O::EndedBySysop, std::nullopt, 0},
      {"carrier lost", O::CarrierLost, std::nullopt, 3},
      {"time expired", O::TimeExpired, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    auto line = std::make_unique<machine::host::ScriptedLine>();
    auto* caller = line.get();
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    lines[1] = std::move(line);
    const bool short_time = c.outcome == O::TimeExpired;
    Call call(config({"/P=2", "/B=2400", short_time ? "/T=1" : "/T=30", "/S=PAGE.SND"}),
              std::move(lines));
    // With one minute in all, a reason at second 50 leaves ten seconds for a page of eighteen, so
    // the time expires first. Given at second 1, the page would run out at about second 19 and the
    // case would test the wrong ending.
    caller->add_bytes(seconds(short_time ? 50 : 1), "why\r");
    switch (c.outcome) {
      case O::AnsweredLineChat:
        call.t.type_at(seconds(4), "c");
        break;
      case O::AnsweredSplitChat:
        call.t.type_at(seconds(4), "s");
        break;
      case O::CancelledByCaller:
        caller->add_bytes(seconds(4), "x");
        break;
      case O::RanOut:
        caller->add_bytes(seconds(40), "\r");
        break;
      case O::EndedBySysop:
        call.t.key_at(seconds(4), key::kF10);
        break;
      case O::CarrierLost:
        caller->set_carrier_at(seconds(4), false);
        break;
      // Expired time is left to come by itself and needs nothing scripted.
      default:
        break;
    }
    EXPECT_EQ(call.run(), c.exit_code) << c.name;
    const auto& log = call.t.console().status_log();
    const auto ended = std::find_if(log.begin(), log.end(), [](const auto& change) {
      return change.event == machine::DoorEvent::PageEnded;
    });
    if (c.phase_at_end) {
      ASSERT_NE(ended, log.end()) << c.name;
      // The hooks in Call set no phase, so the chat's phase has to come from the door's own paging
      // code, together with the news.
      EXPECT_EQ(ended->status.phase, *c.phase_at_end) << c.name;
      EXPECT_EQ(ended->status.page_outcome, c.outcome) << c.name;
    } else {
      EXPECT_EQ(ended, log.end()) << c.name;
    }
    const machine::DoorStatus& last = log.back().status;
    // Checked for all seven endings, with or without a PageEnded entry: the outcome is recorded,
    // the ringing is off, and the start time stays as the sign that there was a page.
    EXPECT_EQ(last.page_outcome, c.outcome) << c.name;
    EXPECT_FALSE(last.page_ringing) << c.name;
    EXPECT_TRUE(last.page_started.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace door
