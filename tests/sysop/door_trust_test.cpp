// What a sysop client trusts: folders by kind, owner and modes, sockets by kind and owner,
// doors by the kernel's word on who answers. Everything in a temporary folder of the test's.

#include "sysop/door_trust.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "machine/host/host_files.h"
#include "testing/temp_folder.h"

namespace sysop {
namespace {

namespace fs = std::filesystem;
using machine::rig::TempFolder;

// Builds real folders and sockets and checks whom the door checks accept as their owner. A folder
// check gives back the door's user when the folder is usable, and otherwise a reason, which the
// tests match by a part of its text. The socket checks give an empty string for yes and a reason
// for no, first for the socket's path and then for a live connection to it. Another user's folder
// can only be set up by root, so those cases join the table only then.
constexpr uid_t kNobody = 65534;

TEST(DoorTrust, AFolderIsUsedOnlyWhenItIsTheUsersOwnWithTheDoorsModes) {
  TempFolder root;
  // The mode is set by a separate chmod because the one given at creation is narrowed by the
  // process's umask, which would make the cases depend on who runs them.
  const auto made = [&](const std::string& name, mode_t mode) {
    const fs::path p = root.path() / name;
    fs::create_directory(p);
    ::chmod(p.c_str(), mode);
    return p.string();
  };
  const uid_t me = ::geteuid();
  struct Case {
    std::string path;
    std::optional<gid_t> group;
    std::optional<uid_t> door_user;  // none: skipped, for the reason below
    std::string why;
  };
  std::vector<Case> cases{
      {made("own", 0700), std::nullopt, me, ""},
      {made("own-group", 0750), std::nullopt, me, ""},
      {made("open", 0755), std::nullopt, std::nullopt, "its mode is 0755"},
      {(root.path() / "missing").string(), std::nullopt, std::nullopt, "No such file"},
  };
  // The link points at "own", which passes by itself, so the refusal is due to the link alone.
  fs::create_directory_symlink(root.path() / "own", root.path() / "link");
  cases.push_back({(root.path() / "link").string(), std::nullopt, std::nullopt, "a link"});
  std::ofstream(root.path() / "file") << "x";
  cases.push_back({(root.path() / "file").string(), std::nullopt, std::nullopt, "not a folder"});
  if (me == 0) {  // another user's folder, as only root can make one here
    const std::string other = made("other", 0750);
    ASSERT_EQ(::chown(other.c_str(), kNobody, 4242), 0);
    cases.push_back({other, std::nullopt, std::nullopt, "belongs to user 65534"});
    // The same folder passes or fails by the group asked for: 4242 is its group, so its owner
    // becomes the door user, while 4243 is refused.
    cases.push_back({other, 4242, kNobody, ""});  // the sysop group's door user
    cases.push_back({other, 4243, std::nullopt, "not to this user nor to the sysop group"});
  }
  for (const Case& c : cases) {
    const FolderCheck check = check_sysop_folder(c.path, c.group);
    EXPECT_EQ(check.door_user, c.door_user) << c.path;
    // An empty expected reason is found in any string, so for the accepted folders only the
    // door_user comparison above decides.
    EXPECT_NE(check.why_not.find(c.why), std::string::npos) << c.path << ": " << check.why_not;
  }
  EXPECT_TRUE(check_sysop_folder((root.path() / "missing").string(), std::nullopt).missing);
}

TEST(DoorTrust, ASocketAndTheDoorOnItMustBeTheDoorUsers) {
  TempFolder root;
  const std::string path = (root.path() / "node-1.sock").string();
  machine::host::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copied length includes the terminating zero, so the temporary folder's path must be short
  // enough for sun_path to hold both.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(check_door_socket(path, ::geteuid()), "");
  // The next user number stands in for a stranger, so this needs no second account and no root.
  EXPECT_NE(check_door_socket(path, ::geteuid() + 1).find("not to the door user"),
            std::string::npos);
  std::ofstream(root.path() / "plain.sock") << "x";
  EXPECT_EQ(check_door_socket((root.path() / "plain.sock").string(), ::geteuid()),
            "it is not a socket");

  machine::host::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The connection completes from the listener's queue without an accept, so one thread can hold
  // both ends. Both belong to this process, which makes its own user the right answer.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(check_door_peer(client.get(), ::geteuid()), "");
  EXPECT_NE(check_door_peer(client.get(), ::geteuid() + 1).find("not the door user's"),
            std::string::npos);
}

}  // namespace
}  // namespace sysop
