// NATTERBY_* settings: good values take effect, a bad one names its variable and forms.

#include "machine/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace machine {
namespace {

// Looks each name up in the map in place of the process environment. A name missing from the map
// comes back as nullopt, while one mapped to an empty value comes back as a string, so unset and
// set-but-empty stay distinct; the NATTERBY_KEYS check in GoodValues depends on that.
Settings read(const std::map<std::string, std::string>& env) {
  return read_settings([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(Settings, DefaultsWithNothingSet) {
  const Settings s = read({});
  EXPECT_EQ(s.machine.rows, 25);
  EXPECT_EQ(s.machine.adapter, VideoAdapter::Colour);
  EXPECT_EQ(s.machine.multitasker, Multitasker::Windows);
  EXPECT_FALSE(s.machine.fossil_resident);
#if defined(_WIN32)
  EXPECT_EQ(s.machine.drives[2], "/C:");  // each letter the Windows drive of that letter
  EXPECT_EQ(s.machine.drives[3], "/D:");
#else
  EXPECT_EQ(s.machine.drives[2], "/");
#endif
  EXPECT_FALSE(s.machine.virtual_start.has_value());
  EXPECT_EQ(s.host.console, ConsoleKind::Auto);
}

TEST(Settings, GoodValues) {
  const Settings s = read({{"NATTERBY_ROWS", "50"},
                           {"NATTERBY_VIDEO", "Mono"},
                           {"NATTERBY_MULTITASKER", "desqview"},
                           {"NATTERBY_FOSSIL", "yes"},
                           {"NATTERBY_COM3", "none"},
                           {"NATTERBY_COM1", "absent"},
                           {"NATTERBY_DRIVE_D", "/srv/bbs"},
                           {"NATTERBY_DRIVE_C", "none"},
                           {"NATTERBY_CLOCK", "virtual:1996-02-03T23:59:30"},
                           {"NATTERBY_HEAP", "128K"},
                           {"NATTERBY_CONSOLE", "attach"},
                           {"NATTERBY_KEYS", ""},
                           {"NATTERBY_PAGE_COMMAND", "  notify-send\t-u critical  Page "}});
  EXPECT_EQ(s.machine.rows, 50);
  EXPECT_EQ(s.machine.adapter, VideoAdapter::Monochrome);
  EXPECT_EQ(s.machine.multitasker, Multitasker::DesqView);
  EXPECT_TRUE(s.machine.fossil_resident);
  // The slots run from COM1 to COM4. COM1 was given "absent" and is gone, while COM3 was given
  // "none" and still counts as present; COM2 and COM4 are not set here and show their defaults.
  EXPECT_EQ(s.machine.com_present, (std::array<bool, 4>{false, true, true, false}));
  // Drive slots count from A as 0, so D is slot 3 and C is slot 2.
  EXPECT_EQ(s.machine.drives[3], "/srv/bbs");
  EXPECT_EQ(s.machine.drives[2], "");
  // Fatal on failure, because the next lines dereference the optional.
  ASSERT_TRUE(s.machine.virtual_start.has_value());
  EXPECT_EQ(s.machine.virtual_start->hour, 23);
  EXPECT_EQ(s.machine.virtual_start->second, 30);
  // The K suffix multiplies by 1024: 128 * 1024 = 131072.
  EXPECT_EQ(s.machine.heap_bytes, 131072U);
  EXPECT_EQ(s.host.console, ConsoleKind::Attach);
  EXPECT_TRUE(s.host.keys_given);  // set, even empty
  // The command is split at runs of spaces and tabs, and those at either end are dropped, so no
  // empty arguments appear.
  EXPECT_EQ(s.host.page_command,
            (std::vector<std::string>{"notify-send", "-u", "critical", "Page"}));
}

TEST(Settings, BadValueNamesTheVariableAndTheForms) {
  // Some of these have the right shape but a value out of range: February 30 does not exist even
  // in a leap year, and a heap of 12 bytes is under the 65536 minimum.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"NATTERBY_ROWS", "30"},
      {"NATTERBY_VIDEO", "vga"},
      {"NATTERBY_MULTITASKER", "os/2"},
      {"NATTERBY_FOSSIL", "1"},
      {"NATTERBY_COM2", "tcp"},
      {"NATTERBY_DRIVE_E", "relative/path"},
      {"NATTERBY_CLOCK", "virtual:1996-02-30T10:00:00"},
      {"NATTERBY_HEAP", "12"},
      {"NATTERBY_CONSOLE", "x11"},
      {"NATTERBY_SPEAKER", "loud"},
  };
  // Each pair is read alone, so the error can only be about that variable.
  for (const auto& [name, value] : cases) {
    try {
      (void)read({{name, value}});
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << name << " accepted " << value;
    } catch (const SettingError& e) {
      const std::string what = e.what();
      // For the first case this is "NATTERBY_ROWS='30': expected ".
      const std::string start = std::string(name).append("='").append(value).append("': expected ");
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(what.rfind(start, 0), 0U) << what;
      EXPECT_GT(what.size(), start.size()) << what;  // the forms are named
    }
  }
}

// The forms a message gives are the README's, unmarked, a plain list ending in "or".
TEST(Settings, MessageFormsAreTheTablesInPlainWords) {
  EXPECT_EQ(setting_forms("NATTERBY_MULTITASKER"), "none, os2, desqview or windows");
  EXPECT_EQ(setting_forms("NATTERBY_DRIVE_A"), "an absolute host folder, or none");
  EXPECT_EQ(setting_forms("NATTERBY_HEAP"), "bytes from 65536 to 524288, or 64K .. 512K");
  // An unknown name gives no forms and does not throw.
  EXPECT_EQ(setting_forms("NATTERBY_NOTHING"), "");
}

// A default README gives is the parser's: setting a variable to it changes nothing.
TEST(Settings, TheTablesDefaultsAreTheParsers) {
  // Gathers the fields that the variables listed below can change. A variable added to that list
  // needs its field here too, or a wrong default for it would go unnoticed.
  const auto chosen = [](const Settings& s) {
    return std::tuple{s.machine.adapter,
                      s.machine.rows,
                      s.machine.multitasker,
                      s.machine.fossil_resident,
                      s.machine.virtual_start.has_value(),
                      s.machine.heap_bytes,
                      s.host.charset,
                      s.machine.bbs_text_charset,
                      s.host.speaker,
                      s.host.speaker_target};
  };
  const auto unset = chosen(read({}));
  for (const char* name : {"NATTERBY_ROWS", "NATTERBY_VIDEO", "NATTERBY_MULTITASKER",
                           "NATTERBY_FOSSIL", "NATTERBY_CHARSET", "NATTERBY_DROP_CHARSET",
                           "NATTERBY_CLOCK", "NATTERBY_HEAP", "NATTERBY_SPEAKER"}) {
    const auto row =
        std::find_if(setting_table().begin(), setting_table().end(),
                     [&](const SettingInfo& r) { return std::string(r.name) == name; });
    ASSERT_NE(row, setting_table().end()) << name;
    const std::string fallback = row->fallback;  // its first `word`
    // For a text such as "`25` rows", from is 1 and the closing mark is at 3, so the value is the
    // 2 characters "25". With no mark at all, npos + 1 wraps to 0 and the whole text is tried as
    // the value.
    const auto from = fallback.find('`') + 1;
    const std::string value = fallback.substr(from, fallback.find('`', from) - from);
    EXPECT_TRUE(chosen(read({{name, value}})) == unset) << name << "=" << value;
  }
}

// README's settings table is the one the program's rows give (tools/settings_table prints it).
TEST(Settings, ReadmeShowsTheSettingTable) {
  std::ifstream readme(NATTERBY_README);
  ASSERT_TRUE(readme) << NATTERBY_README;
  const std::string text{std::istreambuf_iterator<char>(readme), {}};
  const std::string table = settings_readme_table();
  // The header row with its newline is enough to locate the table, so a difference in a later row
  // shows up in the final comparison and not as a missing table.
  const auto header = table.substr(0, table.find('\n') + 1);
  const auto from = text.find(header);
  ASSERT_NE(from, std::string::npos) << "README has no settings table";
  // The table ends at the first blank line. Taking to + 1 - from characters keeps the last row's
  // own newline and leaves out the blank line's.
  const auto to = text.find("\n\n", from);
  EXPECT_EQ(text.substr(from, to + 1 - from), table);
}

}  // namespace
}  // namespace machine
