// DOS file names without a file system: 8.3 fit, wildcards, device names and aliases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/dos/file_names.h"

namespace machine::dos {
namespace {

// Pattern and name are each compared as a blank-padded name field of eight and extension field of
// three, so a missing extension matches only blanks or wildcards.
TEST(DosNames, WildcardsMatchNameAndExtensionSeparately) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // With "PAGE?.SND" against "PAGE12.SND", "?" takes the "1", then the pattern's blank padding
  // meets "2" and the match fails.
  const std::vector<Case> cases{
      {"*.*", "PAGE.SND", true},
      {"*.*", "README", true},
      {"*.*", "..", true},
      {"*", "README", true},
      {"*", "PAGE.SND", false},  // "*" alone leaves the extension blank
      {"*.", "README", true},
      {"*.SND", "PAGE.SND", true},
      {"*.snd", "page.snd", true},  // case does not matter
      {"*.SND", "PAGE.SN", false},
      {"*.SND", "PAGE.SNDX", true},  // only three extension bytes count
      {"PAGE?.SND", "PAGE1.SND", true},
      {"PAGE?.SND", "PAGE.SND", true},  // "?" also matches the blank padding
      {"PAGE?.SND", "PAGE12.SND", false},
      {"P*.S?D", "PAGE.SND", true},
      {"P*X.SND", "PAGE.SND", true},  // what follows "*" in a field is ignored
      {"?????????.???", "LONGNAME.TXT", true},
      {"DOOR.SYS", "DOOR.SYS", true},
      {"DOOR.SYS", "DOOR.SY", false},
      {"DOOR", "DOOR.SYS", false},
      {"*.SND", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(DosNames, WhichHostNamesFit83) {
  struct Case {
    const char* name;
    bool fits;
  };
  // A dot needs something on both sides, and only one is allowed. Lower case passes, but spaces,
  // "+", brackets and bytes beyond ASCII do not.
  const std::vector<Case> cases{
      {"door.sys", true},     {"DOOR.SYS", true},     {"README", true},     {"a", true},
      {"12345678.123", true}, {"$x~(1)!.{}@", true},  {"123456789", false}, {"a.1234", false},
      {"a.b.c", false},       {".profile", false},    {"name.", false},     {"my file", false},
      {"a+b", false},         {"caf\xc3\xa9", false}, {"x[1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fits_8_3(c.name), c.fits) << c.name;
}

TEST(DosNames, AliasesNumberCollidingNamesInSortedOrder) {
  // Order decides who keeps a name: upper case sorts first, so DOOR.SYS stays and door.sys becomes
  // an alias. longna~1.txt sorts after the long names it collides with, so names that fit must be
  // reserved before any alias is numbered.
  const std::vector<std::string> sorted{
      ".profile", "DOOR.SYS",      "My File.document", "aaaaaaaaaaaaaaaa", "caf\xc3\xa9.snd",
      "door.sys", "longnamed.txt", "longnamee.txt",    "longna~1.txt",     "x.y.z"};
  // longna~1.txt fits 8.3 as it stands, so it keeps its own name and the aliases skip ~1.
  const std::vector<std::string> expected{
      "PROFIL~1",   "DOOR.SYS",     "MYFILE~1.DOC", "AAAAAA~1",     "CAF_~1.SND",
      "DOOR~1.SYS", "LONGNA~2.TXT", "LONGNA~3.TXT", "LONGNA~1.TXT", "XY~1.Z"};
  // Results line up with the input by index. In "x.y.z" only the last dot starts the extension,
  // giving XY~1.Z, and the two-byte accented letter becomes a single underscore.
  EXPECT_EQ(assign_dos_names(sorted), expected);
}

TEST(DosNames, AliasNumbersPastNineShortenTheStem) {
  std::vector<std::string> sorted;
  sorted.reserve(11);
  for (int i = 0; i < 11; ++i) {
    // Nine letters before the dot, longnamea to longnamek, so none fits and all eleven compete for
    // one stem.
    sorted.push_back("longname" + std::string(1, static_cast<char>('a' + i)) + ".txt");
  }
  const auto names = assign_dos_names(sorted);
  EXPECT_EQ(names.at(8), "LONGNA~9.TXT");
  // Stem, tilde and number share eight characters: six letters with "~9", five with "~10".
  EXPECT_EQ(names.at(9), "LONGN~10.TXT");
  EXPECT_EQ(names.at(10), "LONGN~11.TXT");
}

TEST(DosNames, DeviceNamesIgnoreCaseAndExtension) {
  EXPECT_EQ(device_name("CON"), DeviceName::Con);
  EXPECT_EQ(device_name("con.txt"), DeviceName::Con);
  EXPECT_EQ(device_name("Nul"), DeviceName::Nul);
  // The whole part before the dot must equal the device name; a shared beginning or ending is not
  // enough.
  EXPECT_EQ(device_name("CONFIG.RA"), DeviceName::None);
  EXPECT_EQ(device_name("ACON"), DeviceName::None);
}

}  // namespace
}  // namespace machine::dos
