// Door input: the merged key stream, hot keys, the two watchdogs and the idle procedure.

#include "term/door_input.h"

#include <gtest/gtest.h>

#include "door_io_fixture.h"
#include "machine/scan_codes.h"

namespace term {
namespace {

using machine::Micros;
using rig::CallerOn;
using rig::DoorIo;
namespace key = machine::key;

// Only F1 has a handler, so F7 comes back in two calls: 0 first, then its scan code 41h, which
// waited in PendingInput.
TEST(DoorInput, UnhandledExtendedKeyGivesZeroThenItsScanCode) {
  DoorIo io(CallerOn::FossilLine);
  io.t().key_at(Micros{1000}, key::function_key(7));
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.in.AddHotKey(key::kScanF1, [] {});
    EXPECT_EQ(io.in.GetKey(), 0);
    EXPECT_EQ(io.in.KeySource, KeyFromLocal);
    // Set to the other source so that a write by the second GetKey would show in the check below.
    io.in.KeySource = KeyFromPort;
    EXPECT_EQ(io.in.GetKey(), 0x41);
    EXPECT_EQ(io.in.KeySource, KeyFromPort);  // taken from PendingInput: unchanged
  });
}

// Both F1 handlers run in the order they were added, and GetKey waits on after them until x
// arrives 1 ms later.
TEST(DoorInput, HotKeysRunInOrderAndAreConsumed) {
  DoorIo io(CallerOn::FossilLine);
  io.t().key_at(Micros{1000}, key::kF1);
  io.t().type_at(Micros{2000}, "x");
  std::string ran;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.in.AddHotKey(key::kScanF1, [&] { ran += "1"; });
    io.in.AddHotKey(key::kScanF10, [&] { ran += "X"; });
    io.in.AddHotKey(key::kScanF1, [&] { ran += "2"; });
    EXPECT_EQ(io.in.GetKey(), 'x');
  });
  EXPECT_EQ(ran, "12");
}

// GetKey takes from PendingInput first, then from the local keyboard, then from the port.
TEST(DoorInput, LocalKeyWinsOverAPortByteAtTheSameMoment) {
  DoorIo io(CallerOn::FossilLine);
  io.t().type_at(Micros{5000}, "L");
  io.line().add_bytes(Micros{5000}, "R");
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.in.AddPending("P");
    EXPECT_EQ(io.in.GetKey(), 'P');
    io.in.KeySource = 7;
    EXPECT_EQ(io.in.GetKey(), 'L');
    EXPECT_EQ(io.in.KeySource, KeyFromLocal);
    EXPECT_EQ(io.in.GetKey(), 'R');
    EXPECT_EQ(io.in.KeySource, KeyFromPort);
  });
}

TEST(DoorInput, PortIsNotReadInLocalMode) {
  DoorIo io(CallerOn::FossilLine);
  io.line().add_bytes(Micros{1000}, "R");
  io.t().type_at(Micros{9000}, "L");
  io.Run(
      caller::EmulationKind::Ansi, [&] { EXPECT_EQ(io.in.GetKey(), 'L'); }, /*remote=*/false);
}

// No key is typed here: GetKey can only return through the q queued on the third idle turn, and no
// fourth turn follows.
TEST(DoorInput, IdleProcRunsWhileWaitingAndMayQueueKeys) {
  DoorIo io(CallerOn::FossilLine);
  int idle_turns = 0;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.in.IdleProc = [&] {
      if (++idle_turns == 3) io.in.AddPending("q");
    };
    EXPECT_EQ(io.in.GetKey(), 'q');
  });
  EXPECT_EQ(idle_turns, 3);
}

// 200 + 100 is 45 too many, so only 55 of the b characters are kept; what was queued earlier stays
// untouched.
TEST(DoorInput, PendingInputKeepsItsFirst255Characters) {
  DoorIo io;
  io.in.AddPending(std::string(200, 'a'));
  io.in.AddPending(std::string(100, 'b'));
  EXPECT_EQ(io.in.PendingInput, std::string(200, 'a') + std::string(55, 'b'));
}

// The carrier drops at 50 ms and the key comes at 2 s, so the loss must be noticed inside GetKey's
// wait.
TEST(DoorInput, LostCarrierWhileWaitingEndsWithCode3) {
  DoorIo io(CallerOn::FossilLine);
  io.line().set_carrier_at(Micros{50'000}, false);
  io.t().type_at(Micros{2'000'000}, "x");
  const int code = io.Run(caller::EmulationKind::Ansi, [&] { (void)io.in.GetKey(); });
  EXPECT_EQ(code, 3);
  EXPECT_NE(io.t().screen_text().find("No carrier detected on remote comport (1)"),
            std::string::npos);
}

// Counts the DOS get-time calls (INT 21h, AH=2Ch) in the trace, which the tests switch on inside
// the body to leave out Run's start-up.
int ClockReads(machine::Machine& m) {
  int reads = 0;
  for (const auto& call : m.trace().interrupt_calls) {
    if (call.vector == 0x21 && call.in.ax.h() == 0x2C) ++reads;
  }
  return reads;
}

TEST(DoorInput, BusyDoorChecksTheDeadlineOnEvery256thCall) {
  DoorIo io;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.t().m().trace().enabled = true;
    for (int i = 0; i < 300; ++i) {
      (void)io.in.KeyWaiting();
      io.t().m().out8(0x80, 0);  // busy between the calls, all within one second
    }
    EXPECT_EQ(ClockReads(io.t().m()), 2);
  });
}

TEST(DoorInput, IdleDoorReadsTheClockAboutOnceASecond) {
  DoorIo io;
  io.t().type_at(Micros{10'500'000}, "x");
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.t().m().trace().enabled = true;
    EXPECT_EQ(io.in.GetKey(), 'x');
    // Once a second, and on every 256th of the thousand and more key tests of the wait.
    const int reads = ClockReads(io.t().m());
    // The wait of 10.5 s gives the lower bound; the upper one would be broken by a clock read on
    // each idle turn.
    EXPECT_GE(reads, 10);
    EXPECT_LE(reads, 20);
  });
}

// A caller whose time runs out while nobody types: the door ends within a second of the
// deadline, not after 256 idle turns.
TEST(DoorInput, TimeRunningOutWhileNobodyTypesIsNoticedWithinASecond) {
  struct Case {
    int32_t seconds;
    bool idle_proc;  // each idle turn gives up the time slice, as the door's IdleStep does
  };
  for (const Case c : {Case{0, true}, Case{0, false}, Case{60, true}, Case{60, false}}) {
    SCOPED_TRACE(c.seconds);
    DoorIo io(CallerOn::FossilLine);
    // Ten minutes is far past both deadlines, so GetKey cannot end early by returning this key.
    io.t().type_at(Micros{600'000'000}, "x");
    Micros set_at{0};
    const int code = io.Run(caller::EmulationKind::Ansi, [&] {
      if (c.idle_proc) {
        io.in.IdleProc = [&] {
          machine::Regs r;
          // INT 2Fh with AX=1680h is the call that releases the current time slice.
          r.ax = 0x1680;
          io.t().m().intr(0x2F, r);
        };
      }
      io.time.SetDeadline(c.seconds);
      // Taken right after the deadline is set, so that the start-up of the modules does not count
      // as waiting time.
      set_at = io.t().m().now();
      (void)io.in.GetKey();
    });
    EXPECT_EQ(code, 4);
    // Set at 10:00:00 and a bit: the time is over once the clock shows a later second.
    const auto took = io.t().m().now() - set_at;
    EXPECT_GT(took, Micros{c.seconds * 1'000'000LL});
    // One second for the whole-second clock plus 100 ms of slack: a 60 s deadline must end the
    // door before 61.1 s.
    EXPECT_LT(took, Micros{(c.seconds + 1) * 1'000'000LL + 100'000});
  }
}

// The exit happens inside GetKey, so control never comes back to the body and the ADD_FAILURE line
// stays unreached.
TEST(DoorInput, TimeUsedUpWhileWaitingEndsWithCode4) {
  DoorIo io(CallerOn::FossilLine);
  io.t().type_at(Micros{120'000'000}, "x");
  const int code = io.Run(caller::EmulationKind::Ansi, [&] {
    io.time.SetDeadline(30);
    (void)io.in.GetKey();
    ADD_FAILURE() << "the key after the deadline was read";
  });
  EXPECT_EQ(code, 4);
}

TEST(DoorInput, HotKeyWithTheHeapExhaustedIsARunTimeError) {
  DoorIo io;
  const int code = io.Run(
      caller::EmulationKind::Ansi,
      [&] {
        machine::Heap& heap = io.t().m().heap();
        // Each size is taken until it fails and then halved, from 64 KB down to 8 bytes, so
        // AddHotKey finds no block left for its entry. Run-time error 203 is heap overflow.
        for (uint32_t size = 0x10000; size >= 8; size /= 2) {
          while (heap.allocate(size)) {
          }
        }
        io.in.AddHotKey(key::kScanF1, [] {});
      },
      /*remote=*/false);
  EXPECT_EQ(code, 203);
}

TEST(DoorInput, SecondsLeft) {
  DoorIo io;
  io.Run(
      caller::EmulationKind::Ansi,
      [&] {
        // 300 s allowed less 270 s of delay leaves the 30 s expected below.
        io.time.SetDeadline(5 * 60);  // 10:05:00
        io.t().m().delay_ms(270'000);
        io.time.ReadClock();  // 10:04:30
        EXPECT_EQ(io.in.SecondsLeft(), 30);
      },
      /*remote=*/false);
}

}  // namespace
}  // namespace term
