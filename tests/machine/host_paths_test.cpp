// Host paths worked on as text, a folder's entries from one read, links followed as far as a
// path exists; and the libraries a run loads only when it needs them.

#include "machine/host/host_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/host/shared_library.h"
#include "testing/temp_folder.h"

namespace machine::host {
namespace {

// Checks the path functions first as plain text work, with no file touched, and then the calls
// that ask the host against real entries in a temporary folder. The folder tests create files,
// links and a fifo with the standard library and POSIX calls, so what the host functions report is
// compared with something they did not make themselves. The last test loads libraries by name at
// run time and looks up functions in them, where failure comes as an exception and not as a return
// value.
TEST(HostPaths, NormalPathsAreAbsoluteWithoutDotsOrDoubledSeparators) {
  struct Case {
    const char* path;
    const char* folder;
    const char* normal;
  };
  // The folder counts only for a relative path, so "/x" must not show up in a result. A ".." at
  // the root stays there: "/../.." gives "/". An empty path gives the folder itself.
  const std::vector<Case> cases{
      {"/", "/x", "/"},
      {"/srv//bbs/", "/x", "/srv/bbs"},
      {"/srv/./bbs/../doors", "/x", "/srv/doors"},
      {"/../..", "/x", "/"},
      {"door.sys", "/srv/bbs", "/srv/bbs/door.sys"},
      {"../node1/./door.sys", "/srv/bbs/", "/srv/node1/door.sys"},
      {"", "/srv", "/srv"},
      {"..", "/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_path(c.path, c.folder), c.normal) << c.path;
}

TEST(HostPaths, NamesParentsAndPlacesWithinARoot) {
  EXPECT_EQ(path_names("/srv/bbs"), (std::vector<std::string>{"srv", "bbs"}));
  EXPECT_EQ(path_names("doors/node1"), (std::vector<std::string>{"doors", "node1"}));
  EXPECT_TRUE(path_names("/").empty());
  EXPECT_EQ(join_path("/", "srv"), "/srv");
  EXPECT_EQ(join_path("/srv", "bbs"), "/srv/bbs");
  // An empty name adds no separator, so the result stays in normal form.
  EXPECT_EQ(join_path("/srv", ""), "/srv");
  EXPECT_EQ(parent_path("/srv/bbs"), "/srv");
  EXPECT_EQ(parent_path("/srv"), "/");
  // The root is its own parent, so a loop that climbs parents has to stop at "/" itself.
  EXPECT_EQ(parent_path("/"), "/");
  EXPECT_EQ(last_name("/srv/bbs"), "bbs");
  EXPECT_EQ(last_name("/"), "");

  struct Case {
    const char* path;
    const char* root;
    bool within;
    const char* relative;
  };
  // "/srvx/bbs" begins with the text "/srv" yet lies outside it, so a match must end at a
  // separator. The relative path is empty both for the root itself and for a path outside it; only
  // is_within tells the two apart.
  const std::vector<Case> cases{
      {"/srv/bbs", "/", true, "srv/bbs"},
      {"/", "/", true, ""},
      {"/srv/bbs", "/srv", true, "bbs"},
      {"/srv", "/srv", true, ""},
      {"/srvx/bbs", "/srv", false, ""},
      {"/sr", "/srv", false, ""},
      {"/srv/bbs/doors", "/srv/bbs", true, "doors"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
    EXPECT_EQ(relative_path(c.path, c.root), c.relative) << c.path << " in " << c.root;
  }
}

class HostFolderTest : public ::testing::Test {
 protected:
  rig::TempFolder temp_{"natterby-paths"};
  // Initialised from temp_, so it must stay declared after it.
  std::string root_ = temp_.path().string();
};

TEST_F(HostFolderTest, EntriesComeWithTheirKindsFromOneRead) {
  std::filesystem::create_directory(root_ + "/sub");
  std::ofstream(root_ + "/page.snd") << "x";
  // The target is relative and is resolved from the link's own folder, not from the working
  // directory.
  std::filesystem::create_symlink("page.snd", root_ + "/link.snd");
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);

  const auto entries = list_folder(root_);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::pair<std::string, FileKind>> seen;
  for (const auto& e : *entries) seen.emplace_back(e.name, e.kind);
  // A folder gives its entries in no set order, so they are sorted by name before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, FileKind>>{{"fifo", FileKind::Other},
                                                                 {"link.snd", FileKind::Link},
                                                                 {"page.snd", FileKind::File},
                                                                 {"sub", FileKind::Folder}}));

  const HostFolder folder(root_);
  // The link itself is reported here, whereas kind_of below follows it and gives File.
  EXPECT_EQ(folder.own_kind_of("link.snd"), FileKind::Link);
  EXPECT_EQ(folder.own_kind_of("none"), FileKind::Missing);
  // True only if the link is followed, as a link is a separate file from its target.
  EXPECT_TRUE(folder.same_file("link.snd", "page.snd"));
  EXPECT_FALSE(folder.same_file("sub", "page.snd"));
  // Read again through the same folder, the names are all there once more.
  for (int read = 0; read < 2; ++read) {
    const auto again = folder.entries();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), seen.size());
  }
  EXPECT_EQ(kind_of(root_ + "/link.snd"), FileKind::File);  // followed
  // Failure is an empty optional, which a caller can tell from a folder without entries.
  EXPECT_FALSE(list_folder(root_ + "/none").has_value());
  EXPECT_FALSE(list_folder(root_ + "/page.snd").has_value());
}

TEST_F(HostFolderTest, LinksAreFollowedAsFarAsThePathExists) {
  std::filesystem::create_directories(root_ + "/real/bbs");
  std::filesystem::create_directory_symlink("real", root_ + "/alias");
  // realpath of the temporary root itself, which may lie behind a link of its own.
  const std::string real = path_with_links_followed(root_ + "/real");
  EXPECT_EQ(path_with_links_followed(root_ + "/alias/bbs"), real + "/bbs");
  // The names past the last existing folder are kept as they stand behind the resolved part.
  EXPECT_EQ(path_with_links_followed(root_ + "/alias/bbs/not/there"), real + "/bbs/not/there");
}

TEST_F(HostFolderTest, WritePermissionIsTakenAndGivenBack) {
  const std::string file = root_ + "/door.sys";
  std::ofstream(file) << "x";
  ASSERT_TRUE(set_writable(file, false));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Write permission must be gone for owner, group and others alike; giving it back is checked for
  // the owner only.
  EXPECT_EQ(st.st_mode & 0222, 0U);
  ASSERT_TRUE(set_writable(file, true));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0U);
  EXPECT_TRUE(rename_path(file, root_ + "/DOOR.SYS"));
  EXPECT_TRUE(remove_file(root_ + "/DOOR.SYS"));
  // The file is already gone, so a second removal reports false.
  EXPECT_FALSE(remove_file(root_ + "/DOOR.SYS"));
}

TEST(SharedLibrary, LoadsByItsSonameAndNamesWhatIsMissing) {
  const SharedLibrary libc("libc.so.6");
  EXPECT_EQ(libc.function<decltype(::strlen)>("strlen")("door"), 4U);
  try {
    (void)libc.function<decltype(::strlen)>("no_such_function_here");
    // Reached only if nothing was thrown, since ADD_FAILURE records the failure without leaving
    // the test.
    ADD_FAILURE() << "a missing function was found";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_function_here"), std::string::npos);
  }
  try {
    const SharedLibrary none("libnatterby-none.so.9");
    ADD_FAILURE() << "a missing library was loaded";
  } catch (const std::runtime_error& e) {
    // The message has to carry the library's name, so that a user can see which one to install.
    EXPECT_NE(std::string(e.what()).find("libnatterby-none.so.9"), std::string::npos);
  }
}

}  // namespace
}  // namespace machine::host
