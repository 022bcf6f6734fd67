// The alerts' own pieces: the sysop's hours, the page log's reading, and the webhook's
// signature and Web Push's encoding helpers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "machine/host/page_log.h"
#include "sysop/alert_messages.h"
#include "sysop/availability.h"
#include "sysop/web_push.h"
#include "testing/temp_folder.h"

namespace sysop {
namespace {

// Checks the alert helpers through files in temporary folders and known answers. The availability
// test writes a settings file, loads it and asks about chosen times, then turns the switch off and
// loads the file again. The page log test builds a log from formatted records, marks it seen, and
// then writes a longer log to find what counts as missed after the mark. The last test needs no
// files: it compares a signature with a published result and takes strings through base64url and
// back.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Only the weekday, hour and minute are set and the rest stays zero, so a case can depend on
// nothing else. Weekdays count from Sunday as 0.
std::tm at(int wday, int hour, int minute) {
  std::tm t{};
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

TEST(Availability, HoursPerWeekdayAndTheSwitch) {
  const machine::rig::TempFolder folder("natterby-alerts-test");
  const std::string dir = folder.path().string();
  const std::string path = dir + "/availability";
  EXPECT_TRUE(load_availability(path).at(at(0, 3, 0)));  // no file: all hours
  write(path, "[availability]\nmon = 09:00-17:00, 19:00-22:30\nsat = none\n");
  const Availability a = load_availability(path);
  struct Case {
    int wday, hour, minute;
    bool available;
  };
  // A range includes its start and excludes its end: Monday 16:59 is in, 17:00 is out. Saturday's
  // "none" closes the day, while Sunday, which the file doesn't list, is open at all hours.
  for (const Case c : {Case{1, 8, 59, false}, Case{1, 9, 0, true}, Case{1, 16, 59, true},
                       Case{1, 17, 0, false}, Case{1, 22, 29, true}, Case{1, 22, 30, false},
                       Case{6, 12, 0, false}, Case{0, 3, 0, true}}) {
    EXPECT_EQ(a.at(at(c.wday, c.hour, c.minute)), c.available) << c.wday << " " << c.hour;
  }
  std::string why;
  ASSERT_TRUE(set_availability(path, false, why)) << why;
  const Availability off = load_availability(path);
  // Monday 10:00 lies inside 09:00-17:00, so only the switch can make this false.
  EXPECT_FALSE(off.at(at(1, 10, 0)));
  EXPECT_EQ(off.hours.at(1), a.hours.at(1));  // the hours kept
  // A range that ends before it starts is refused, not read as running past midnight.
  write(path, "[availability]\nmon = 17:00-09:00\n");
  EXPECT_THROW((void)load_availability(path), ConfigError);
}

TEST(PageLog, MissedPagesAfterTheSeenMarkAndNoHalfLine) {
  const machine::rig::TempFolder folder("natterby-alerts-test");
  const std::string dir = folder.path().string();
  machine::host::PageRecord p;
  p.node = 3;
  p.user = "Ann Lee";
  p.reason = std::string("Hi");  // assigned from a literal, GCC 12 at -O3 warns it uninitialised
  p.outcome = machine::PageOutcome::RanOut;
  std::string log = machine::host::page_log_line(p);
  p.outcome = machine::PageOutcome::AnsweredSplitChat;
  log += machine::host::page_log_line(p);
  write(machine::host::page_log_path(dir), log);
  ASSERT_EQ(machine::host::missed_pages(dir).size(), 1U);
  ASSERT_TRUE(machine::host::mark_pages_seen(dir));
  EXPECT_TRUE(machine::host::missed_pages(dir).empty());
  p.outcome = machine::PageOutcome::CancelledByCaller;
  // A line still being written is not read yet.
  write(machine::host::page_log_path(dir),
        log + machine::host::page_log_line(p) + R"({"version":1,"node":4,"outco)");
  // The log now holds two pages from before the mark, one cancelled page after it and an
  // unfinished line. Only the cancelled one may come back.
  const auto missed = machine::host::missed_pages(dir);
  ASSERT_EQ(missed.size(), 1U);
  EXPECT_EQ(missed[0].outcome, machine::PageOutcome::CancelledByCaller);
}

TEST(AlertMessages, SignatureAndBase64url) {
  // RFC 4231's second test case.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Lengths 0, 2, 3 and 4 cover whole groups of three bytes as well as one and two bytes left
  // over.
  for (const std::string& s :
       {std::string(), std::string("\xff\xfe"), std::string("abc"), std::string("abcd")}) {
    EXPECT_EQ(base64url_decode(base64url_encode(s)), s);
  }
  // The bits of FB FF split into 62, 63 and 60, which are "-", "_" and "8"; no "=" padding
  // follows.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  // "+" belongs to the ordinary base64 alphabet, not this one. A single character, tried next,
  // carries six bits, too few for a byte.
  EXPECT_FALSE(base64url_decode("ab+c").has_value());
  EXPECT_FALSE(base64url_decode("a").has_value());
}

}  // namespace
}  // namespace sysop
