// DOS files over the host, through int 21h: paths, directory searches, handles and CON.

#include "machine/dos/dos_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/bios_data_area.h"
#include "machine/host/host_paths.h"
#include "machine/scan_codes.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace machine::dos {
namespace {

namespace fs = std::filesystem;
using machine::rig::TestMachine;

// Scratch memory for paths, buffers and a DTA, well inside the program's heap.
constexpr FarPtr kPath{0x3000, 0x0000};
// The offsets leave 256 bytes for each path and 3584 for the buffer below the DTA. The helpers do
// not check these bounds, so longer test data would run into the next area.
constexpr FarPtr kPath2{0x3000, 0x0100};
constexpr FarPtr kBuffer{0x3000, 0x0200};
constexpr FarPtr kDta{0x3000, 0x1000};

// carry decides what ax means: an error code when it is set, otherwise the call's result. regs
// keeps the rest for calls that answer in other registers, as a seek does in DX.
struct Out {
  bool carry = false;
  uint16_t ax = 0;
  Regs regs;
};

// int 21h as a program calls it.
class Dos {
 public:
  explicit Dos(Machine& m) : m_(m) {}

  void put(FarPtr at, const std::string& s) {
    // The loop runs one step past the text to write the closing zero that DOS paths need, so an
    // empty string still writes one byte. For file data the extra zero does no harm, as CX gives
    // the length.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      m_.mem().write8(at.plus(static_cast<uint16_t>(i)),
                      i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
  }
  std::string get(FarPtr at, std::size_t n) const {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      s.push_back(static_cast<char>(m_.mem().read8(at.plus(static_cast<uint16_t>(i)))));
    }
    return s;
  }
  std::string asciiz(FarPtr at) const {
    // Reads up to the first zero byte and has no other limit, so it is only for memory where a
    // call has left a closed string.
    std::string s;
    for (uint16_t i = 0; m_.mem().read8(at.plus(i)) != 0; ++i) {
      s.push_back(static_cast<char>(m_.mem().read8(at.plus(i))));
    }
    return s;
  }

  Out call(uint8_t ah, Regs r = {}) {
    r.ax.set_h(ah);
    // Carry starts clear, so if it is set afterwards the call itself set it. The registers come by
    // value, and a caller can use one set for several calls.
    r.set_carry(false);
    m_.intr(0x21, r);
    return Out{r.carry(), r.ax, r};
  }
  Out with_path(uint8_t ah, const std::string& path, Regs r = {}) {
    // Each call puts its path in the same place, over the one before. Only DS:DX and AH are set
    // here, so what the caller put in AL, BX, CX or ES:DI goes through.
    put(kPath, path);
    r.ds = kPath.seg;
    r.dx = kPath.off;
    return call(ah, r);
  }

  Out open(const std::string& path, uint8_t mode) {
    Regs r;
    r.ax.set_l(mode);
    return with_path(0x3D, path, r);
  }
  Out create(const std::string& path, uint16_t attributes = 0) {
    Regs r;
    r.cx = attributes;
    return with_path(0x3C, path, r);
  }
  Out close(uint16_t handle) {
    Regs r;
    r.bx = handle;
    return call(0x3E, r);
  }
  Out write(uint16_t handle, const std::string& data) {
    // write and read share one buffer, so a read lays its bytes over what was last written. Empty
    // data gives CX = 0, which makes DOS set the file's length to the current position.
    put(kBuffer, data);
    Regs r;
    r.bx = handle;
    r.cx = static_cast<uint16_t>(data.size());
    r.ds = kBuffer.seg;
    r.dx = kBuffer.off;
    return call(0x40, r);
  }
  // The bytes read, or the error in out.
  std::string read(uint16_t handle, uint16_t count, Out* out = nullptr) {
    Regs r;
    r.bx = handle;
    r.cx = count;
    r.ds = kBuffer.seg;
    r.dx = kBuffer.off;
    const Out o = call(0x3F, r);
    if (out != nullptr) *out = o;
    // AX is the count really read, which may be less than was asked for. An error and the end of
    // the file both give an empty string, so a test that must tell them apart passes out.
    return o.carry ? std::string{} : get(kBuffer, o.ax);
  }
  Out seek(uint16_t handle, uint8_t origin, int32_t offset) {
    Regs r;
    r.ax.set_l(origin);
    r.bx = handle;
    // The signed offset travels as 32 bits in CX:DX. For -5 that is FFFFFFFBh: FFFFh in CX and
    // FFFBh in DX.
    r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    r.dx = static_cast<uint16_t>(static_cast<uint32_t>(offset) & 0xFFFF);
    return call(0x42, r);
  }
  Out rename(const std::string& from, const std::string& to) {
    // The new name needs memory of its own, because with_path puts the old one in kPath.
    put(kPath2, to);
    Regs r;
    r.es = kPath2.seg;
    r.di = kPath2.off;
    return with_path(0x56, from, r);
  }
  std::string current_directory(uint8_t dl = 0, Out* out = nullptr) {
    // DL counts from 1 for A:, with 0 for the current drive. The memory is not cleared first, so
    // after an error the string means nothing and only out tells what happened.
    Regs r;
    r.dx.set_l(dl);
    r.ds = kPath2.seg;
    r.si = kPath2.off;
    const Out o = call(0x47, r);
    if (out != nullptr) *out = o;
    return asciiz(kPath2);
  }

  struct Found {
    std::string name;
    uint8_t attributes;
    // The order goes by name alone, while equality takes in the attributes. Sets of these
    // therefore still differ when a name is right and its attributes are wrong.
    bool operator<(const Found& o) const { return name < o.name; }
    bool operator==(const Found& o) const = default;
    friend void PrintTo(const Found& f, std::ostream* os) {
      *os << f.name << " " << std::hex << static_cast<int>(f.attributes);
    }
  };
  // Every entry a find first / find next loop yields, in order; the last error in *end.
  std::vector<Found> find_all(const std::string& pattern, uint16_t attributes,
                              uint16_t* end = nullptr) {
    // The DTA has to be set before find first, since that call writes its match there and find
    // next goes on from what it holds.
    Regs set;
    set.ds = kDta.seg;
    set.dx = kDta.off;
    call(0x1A, set);
    Regs r;
    r.cx = attributes;
    Out o = with_path(0x4E, pattern, r);
    std::vector<Found> found;
    while (!o.carry) {
      // In the DTA the attribute byte is at offset 21 and the name, closed by a zero, at offset
      // 30.
      found.push_back(Found{asciiz(kDta.plus(30)), m_.mem().read8(kDta.plus(21))});
      o = call(0x4F);
    }
    // The loop ends only on an error, so this is an error code even when names were found: 18 when
    // there are no more.
    if (end != nullptr) *end = o.ax;
    return found;
  }

 private:
  Machine& m_;
};

class DosFilesTest : public ::testing::Test {
 protected:
  MachineConfig config(const fs::path& start = {}) const {
    MachineConfig c = machine::rig::default_test_config();
    c.drives[2] = machine::rig::host_path(root_);
    c.start_directory = machine::rig::host_path(start.empty() ? root_ : root_ / start);
    return c;
  }
  void file(const fs::path& rel, const std::string& content = "x") const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  void folder(const fs::path& rel) const { fs::create_directories(root_ / rel); }
  std::string content(const fs::path& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void make_read_only(const fs::path& rel) const {
    fs::permissions(root_ / rel,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // Runs body on a machine whose C: is the test's folder.
  void run(const std::function<void(Machine&, Dos&)>& body, const fs::path& start = {}) {
    TestMachine t(config(start));
    Dos dos(t.m());
    t.run([&] { body(t.m(), dos); });
  }

  rig::TempFolder temp_{"natterby-dosfiles"};
  fs::path root_ = temp_.path();
};

// ---- Paths ----

TEST_F(DosFilesTest, PathsResolveCaseInsensitivelyWithDosErrors) {
  file("bbs/door.sys");
  file("bbs/Doors/Chat/page.snd");
  run([&](Machine& m, Dos&) {
    struct Case {
      const char* path;
      const char* host;  // below the drive's folder; nullptr when no host path is given
      uint16_t error;
    };
    const std::vector<Case> cases{
        {"C:\\BBS\\DOOR.SYS", "bbs/door.sys", 0},
        {"c:/bbs/door.sys", "bbs/door.sys", 0},
        {"\\Bbs/Door.Sys", "bbs/door.sys", 0},
        {"BBS\\DOOR.SYS", "bbs/door.sys", 0},
        {"C:BBS\\DOOR.SYS", "bbs/door.sys", 0},
        {"BBS\\DOORS\\.\\..\\DOOR.SYS", "bbs/door.sys", 0},
        {"C:\\BBS\\DOORS\\CHAT\\PAGE.SND", "bbs/Doors/Chat/page.snd", 0},
        {"C:\\BBS\\", "bbs", 0},
        {"C:\\BBS\\DOORS\\..", "bbs", 0},
        {"C:\\", "", 0},
        {"C:\\BBS\\NEW.TXT", "bbs/NEW.TXT", 2},  // the name is missing: where it would be made
        {"C:\\NOPE\\DOOR.SYS", nullptr, 3},      // a folder is missing
        {"C:\\BBS\\DOOR.SYS\\X", nullptr, 3},    // a file is no folder
        {"C:\\B*\\DOOR.SYS", nullptr, 3},        // wildcards name no folder
        {"C:\\..", nullptr, 3},
        {"D:\\BBS", nullptr, 3},  // no such drive
    };
    for (const auto& c : cases) {
      const auto r = m.dos_files().resolve(c.path);
      EXPECT_EQ(r.error, c.error) << c.path;
      if (c.host != nullptr) {
        const fs::path want = *c.host == 0 ? root_ : root_ / c.host;
        // The name as the folder holds it; any case of it on Windows, whose names have none.
        EXPECT_TRUE(machine::host::same_entry(r.host_path, machine::rig::host_path(want)))
            << c.path << ": " << r.host_path;
      }
    }
  });
}

TEST_F(DosFilesTest, OpenReportsMissingFileAndMissingFolderApart) {
  file("bbs/door.sys", "line1");
  run([&](Machine&, Dos& dos) {
    const Out ok = dos.open("C:\\BBS\\DOOR.SYS", 0);
    ASSERT_FALSE(ok.carry);
    EXPECT_EQ(dos.read(ok.ax, 100), "line1");
    const Out missing = dos.open("C:\\BBS\\DORINFO1.DEF", 0);
    EXPECT_TRUE(missing.carry);
    EXPECT_EQ(missing.ax, 2);
    const Out no_folder = dos.open("C:\\RA\\CONFIG.RA", 0);
    EXPECT_TRUE(no_folder.carry);
    EXPECT_EQ(no_folder.ax, 3);
    // A wildcard in the last name is just a file that is not there, error 2. In a folder's place
    // it would be error 3.
    const Out wild = dos.open("C:\\BBS\\*.SYS", 0);
    EXPECT_TRUE(wild.carry);
    EXPECT_EQ(wild.ax, 2);
  });
}

TEST_F(DosFilesTest, ExactCaseWinsAmongNamesDifferingOnlyInCase) {
  file("DOOR.SYS", "upper");
  file("Door.sys", "mixed");
  file("door.sys", "lower");
  run([&](Machine& m, Dos& dos) {
    const std::map<std::string, std::string> expected{
        {"door.sys", "lower"},   {"Door.sys", "mixed"},   {"DOOR.SYS", "upper"},
        {"dOOR.sYS", "upper"},  // no exact match: the one shown as DOOR.SYS
        {"DOOR~1.SYS", "mixed"}, {"DOOR~2.SYS", "lower"},  // the others' aliases
    };
    for (const auto& [path, text] : expected) {
      const Out h = dos.open(path, 0);
      ASSERT_FALSE(h.carry) << path;
      EXPECT_EQ(dos.read(h.ax, 10), text) << path;
      dos.close(h.ax);
    }
    EXPECT_EQ(m.dos_files().dos_path_of(machine::rig::host_path(root_ / "door.sys")),
              "C:\\DOOR~2.SYS");
  });
}

TEST_F(DosFilesTest, ShortNamesShowTheSameDosNameWhateverWayItIsFound) {
  // In a folder of a few names and in one of hundreds, which are looked for apart.
  for (const char* name : {"ab", "AB", "Ab", "cd", "ef.x", "EF.X"}) {
    file(name, name);
    file(std::string("big/") + name, name);
  }
  for (int i = 0; i < 500; ++i) file("big/a-filler-name-" + std::to_string(i) + ".txt");
  run([&](Machine& m, Dos&) {
    // The DOS name of a host path agrees with the names a directory search gives.
    const std::map<std::string, std::string> expected{
        {"AB", "AB"}, {"Ab", "AB~1"},   {"ab", "AB~2"},
        {"cd", "CD"}, {"EF.X", "EF.X"}, {"ef.x", "EF~1.X"},
    };
    for (const std::string folder : {"", "big"}) {
      const std::string dos_folder = folder.empty() ? "C:\\" : "C:\\BIG\\";
      for (const auto& [host, name] : expected) {
        EXPECT_EQ(m.dos_files().dos_path_of(machine::rig::host_path(root_ / folder / host)),
                  dos_folder + name)
            << folder << "/" << host;
      }
    }
  });
}

TEST_F(DosFilesTest, NamesUnderTheSetUpMemoAgreeAndLaterChangesAreSeen) {
  // Plain names at every level, a long one, and a short one with another spelling first.
  for (const char* name : {"bbs/doors/natterby", "bbs/Long Folder/x.snd", "bbs/DOORS2/ab",
                           "bbs/doors/Ab", "bbs/doors/ab"}) {
    file(name);
  }
  run([&](Machine& m, Dos&) {
    DosFiles& f = m.dos_files();
    const std::vector<std::string> paths{"bbs/doors/natterby", "bbs/Long Folder/x.snd",
                                         "bbs/doors/ab", "bbs/doors/Ab"};
    std::vector<std::string> plain;
    plain.reserve(paths.size());
    for (const auto& p : paths) plain.push_back(f.dos_path_of(machine::rig::host_path(root_ / p)));
    {
      const DosFiles::FolderMemo memo(f);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(f.dos_path_of(machine::rig::host_path(root_ / paths[i])), plain[i]) << paths[i];
      }
    }
    EXPECT_EQ(plain[0], "C:\\BBS\\DOORS\\NATTERBY");
    // Once the memo is gone a folder is read afresh: a spelling that now sorts first counts.
    file("bbs/doors/Natterby");
    EXPECT_NE(f.dos_path_of(machine::rig::host_path(root_ / paths[0])), plain[0]);
  });
}

TEST_F(DosFilesTest, LongNamesShowAsStableAliasesThatResolveBack) {
  file("sounds/longfilename.txt", "first");
  file("sounds/longfilenamf.txt", "second");
  file("sounds/My Page Sound.snd", "third");
  file("sounds/Very Long Folder Name/inner.snd", "fourth");
  const std::vector<Dos::Found> listing{
      {"LONGFI~1.TXT", 0x20}, {"LONGFI~2.TXT", 0x20}, {"MYPAGE~1.SND", 0x20}, {"VERYLO~1", 0x10}};
  for (int again = 0; again < 2; ++again) {  // a new machine shows the same aliases
    run([&](Machine& m, Dos& dos) {
      auto found = dos.find_all("C:\\SOUNDS\\*.*", 0x00);
      EXPECT_EQ(std::set<Dos::Found>(found.begin(), found.end()),
                std::set<Dos::Found>(listing.begin(), listing.begin() + 3));
      found = dos.find_all("C:\\SOUNDS\\*", 0x10);
      ASSERT_EQ(found.size(), 3U);  // ".", ".." and the folder: no extension
      EXPECT_EQ(found.at(2), listing.at(3));
      const Out h = dos.open("C:\\SOUNDS\\LONGFI~2.TXT", 0);
      ASSERT_FALSE(h.carry);
      EXPECT_EQ(dos.read(h.ax, 10), "second");
      EXPECT_TRUE(machine::host::same_entry(
          m.dos_files().resolve("\\SOUNDS\\VERYLO~1\\INNER.SND").host_path,
          machine::rig::host_path(root_ / "sounds/Very Long Folder Name/inner.snd")));
      EXPECT_EQ(
          m.dos_files().dos_path_of(machine::rig::host_path(root_ / "sounds/My Page Sound.snd")),
          "C:\\SOUNDS\\MYPAGE~1.SND");
      // A long name given in full still finds its file.
      EXPECT_EQ(m.dos_files().resolve("C:\\SOUNDS\\LONGFILENAME.TXT").error, 0);
    });
  }
}

TEST_F(DosFilesTest, DrivesAndCurrentDirectory) {
  folder("bbs/doors");
  folder("other/sub");
  file("other/sub/x.txt");
  MachineConfig c = config("bbs/doors");
  c.drives[3] = machine::rig::host_path(root_ / "other");  // D: lies inside C:'s folder
  TestMachine t(c);
  Dos dos(t.m());
  DosFiles& f = t.m().dos_files();
  t.run([&] {
    EXPECT_EQ(dos.call(0x19).ax & 0xFF, 2);
    EXPECT_EQ(dos.current_directory(), "BBS\\DOORS");
    EXPECT_EQ(f.host_current_directory(), machine::rig::host_path(root_ / "bbs/doors"));
    EXPECT_EQ(f.dos_path_of(machine::rig::host_path(root_ / "other/sub/x.txt")), "D:\\SUB\\X.TXT");
    EXPECT_EQ(f.dos_path_of("/proc/self"), "");  // outside every drive

    EXPECT_FALSE(dos.with_path(0x3B, "..").carry);
    EXPECT_EQ(dos.current_directory(3), "BBS");        // DL 3 is C:
    EXPECT_FALSE(dos.with_path(0x3B, "D:SUB").carry);  // D:'s directory, C: stays current
    EXPECT_EQ(dos.current_directory(4), "SUB");
    EXPECT_EQ(dos.current_directory(), "BBS");
    const Out missing = dos.with_path(0x3B, "\\NOPE");
    EXPECT_TRUE(missing.carry);
    EXPECT_EQ(missing.ax, 3);
    EXPECT_EQ(dos.with_path(0x3B, "C:\\BBS\\DOORS\\..\\..\\OTHER\\SUB\\X.TXT").ax, 3);

    Out bad;
    dos.current_directory(5, &bad);  // E: is no drive
    EXPECT_TRUE(bad.carry);
    EXPECT_EQ(bad.ax, 15);

    Regs sel;
    sel.dx.set_l(3);
    EXPECT_GE(dos.call(0x0E, sel).ax & 0xFF, 5);
    EXPECT_EQ(dos.call(0x19).ax & 0xFF, 3);
    EXPECT_FALSE(dos.open("X.TXT", 0).carry);  // in D:'s current directory
    sel.dx.set_l(7);                           // H: does not exist: D: stays current
    dos.call(0x0E, sel);
    EXPECT_EQ(dos.call(0x19).ax & 0xFF, 3);
  });
}

TEST_F(DosFilesTest, SymbolicLinksKeepTheirNamesAndReachDrives) {
  file("drive/usr/bin/dash", "#!");
  fs::create_directories(root_ / "drive/bin");
  fs::create_symlink(root_ / "drive/usr/bin/dash", root_ / "drive/bin/sh");
  fs::create_directory_symlink(root_ / "drive", root_ / "link");
  MachineConfig c = config();
  c.drives[2] = machine::rig::host_path(root_ / "drive");
  c.start_directory =
      machine::rig::host_path(root_ / "link/usr");  // the drive's folder through a link
  TestMachine t(c);
  DosFiles& f = t.m().dos_files();
  EXPECT_EQ(f.current_drive(), 2);
  EXPECT_EQ(f.current_directory(2), "USR");
  EXPECT_EQ(f.dos_path_of(machine::rig::host_path(root_ / "drive/bin/sh")), "C:\\BIN\\SH");
  EXPECT_EQ(f.dos_path_of(machine::rig::host_path(root_ / "link/usr/bin/dash")),
            "C:\\USR\\BIN\\DASH");
  EXPECT_EQ(f.resolve("C:\\BIN\\SH").error, 0);
}

// ---- Directory searches ----

TEST_F(DosFilesTest, FindFirstNextHonoursSearchAttributes) {
  file("plain.txt");
  file("ro.txt");
  make_read_only("ro.txt");
  file(".hidden");
  folder("sub");
  folder(".hdir");
  file("sub/inner.txt");
  using F = Dos::Found;
  struct Case {
    const char* pattern;
    uint16_t search;
    std::vector<F> found;  // in any order
  };
  // Hidden names show under their alias: ".hidden" is HIDDEN~1.
  const std::vector<Case> cases{
      {"*.*", 0x00, {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}}},
      {"*.*", 0x01, {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}}},
      {"*.*", 0x20, {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}}},
      {"*.*", 0x02, {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}, {"HIDDEN~1", 0x22}}},
      {"*.*", 0x27, {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}, {"HIDDEN~1", 0x22}}},
      {"*.*", 0x10, {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}, {"SUB", 0x10}}},  // root: no "." / ".."
      {"*.*",
       0x12,
       {{"PLAIN.TXT", 0x20},
        {"RO.TXT", 0x21},
        {"HIDDEN~1", 0x22},
        {"SUB", 0x10},
        {"HDIR~1", 0x12}}},
      {"SUB", 0x27, {}},  // a folder is no file
      {"SUB", 0x10, {{"SUB", 0x10}}},
      {"PLAIN.TXT", 0x10, {{"PLAIN.TXT", 0x20}}},  // a folder search finds files too
      {"*.*", 0x08, {}},                           // no volume labels
      {"SUB\\*.*", 0x00, {{"INNER.TXT", 0x20}}},
      {"SUB\\*.*", 0x10, {{".", 0x10}, {"..", 0x10}, {"INNER.TXT", 0x20}}},
      {"SUB\\*.TXT", 0x10, {{"INNER.TXT", 0x20}}},
  };
  run([&](Machine&, Dos& dos) {
    for (const auto& c : cases) {
      uint16_t end = 0;
      auto found = dos.find_all(c.pattern, c.search, &end);
      EXPECT_EQ(end, 18) << c.pattern << " " << c.search;
      std::set<F> got(found.begin(), found.end());
      std::set<F> want(c.found.begin(), c.found.end());
      EXPECT_EQ(got, want) << c.pattern << " attributes " << c.search;
    }
    // "." and ".." come first, as DOS gives them.
    const auto sub = dos.find_all("C:\\SUB\\*.*", 0x10);
    ASSERT_GE(sub.size(), 2U);
    EXPECT_EQ(sub.at(0).name, ".");
    EXPECT_EQ(sub.at(1).name, "..");
  });
}

#ifndef _WIN32
// Past 32 bits of the host's file offsets and times, which a 32-bit ARM's C library keeps by
// default: a file over 2 GiB and one dated after January 2038 are found with their size and
// date, not taken for missing.
TEST_F(DosFilesTest, AFileOverTwoGibibytesOrDatedAfter2038IsFoundWithItsSizeAndDate) {
  namespace ch = std::chrono;
  constexpr uint64_t kBig = 3ULL << 30;
  file("big.dat", "");
  fs::resize_file(root_ / "big.dat", kBig);  // sparse: no disk space taken
  file("late.txt");
  // Set through the C library the program uses (the C++ library's own may keep 32-bit times).
  const ch::system_clock::time_point when = ch::sys_days{ch::year{2040} / 6 / 1} + ch::hours{12};
  const std::array<timespec, 2> times{timespec{ch::system_clock::to_time_t(when), 0},
                                      timespec{ch::system_clock::to_time_t(when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "late.txt").c_str(), times.data(), 0), 0);
  run([&](Machine& m, Dos& dos) {
    const Memory& mem = m.mem();
    ASSERT_EQ(dos.find_all("C:\\BIG.DAT", 0x00).size(), 1U);
    EXPECT_EQ(mem.read16(kDta.plus(26)) | (uint64_t{mem.read16(kDta.plus(28))} << 16), kBig);
    ASSERT_EQ(dos.find_all("C:\\LATE.TXT", 0x00).size(), 1U);
    EXPECT_EQ((mem.read16(kDta.plus(24)) >> 9) + 1980, 2040);
  });
}
#endif

TEST_F(DosFilesTest, FindErrorsAndTheDtaLayout) {
  file("bbs/page.snd", "0123456789");
  // A known modification time, read back in local time as DOS packs it.
  const std::time_t when = 1700000000;
  fs::last_write_time(root_ / "bbs/page.snd", std::chrono::file_clock::from_sys(
                                                  std::chrono::system_clock::from_time_t(when)));
  const std::tm local = *std::localtime(&when);
  run([&](Machine& m, Dos& dos) {
    // The default DTA is in the PSP at 80h.
    const Out dta = dos.call(0x2F);
    EXPECT_EQ(dta.regs.es, memmap::kPspSeg);
    EXPECT_EQ(dta.regs.bx, 0x0080);

    uint16_t end = 0;
    EXPECT_TRUE(dos.find_all("C:\\BBS\\*.TXT", 0x27, &end).empty());
    EXPECT_EQ(end, 18);  // no match in a folder that exists
    EXPECT_TRUE(dos.find_all("C:\\NOPE\\*.*", 0x27, &end).empty());
    EXPECT_EQ(end, 3);
    EXPECT_TRUE(dos.find_all("Q:\\*.*", 0x27, &end).empty());
    EXPECT_EQ(end, 3);

    // The question mark after page also matches no character at all, so page.snd is found although
    // its name is one letter shorter than the pattern.
    ASSERT_EQ(dos.find_all("c:\\bbs\\page?.snd", 0x00).size(), 1U);
    // find_all has already made a find next that failed, so the fields below are read after it. A
    // failed search must leave the last match in the DTA.
    const Memory& mem = m.mem();
    EXPECT_EQ(mem.read8(kDta.plus(21)), 0x20);
    // The time packs the hour from bit 11, the minute from bit 5 and half the seconds below. Where
    // local time is UTC this moment is 22:13:20, packed as B1AAh.
    const uint16_t time = mem.read16(kDta.plus(22));
    const uint16_t date = mem.read16(kDta.plus(24));
    EXPECT_EQ(time >> 11, local.tm_hour);
    EXPECT_EQ((time >> 5) & 0x3F, local.tm_min);
    // DOS keeps seconds in steps of two, so an odd second is rounded down before it is compared.
    EXPECT_EQ((time & 0x1F) * 2, local.tm_sec / 2 * 2);
    // DOS counts years from 1980 and std::tm from 1900. Months start at 1 in DOS and at 0 in
    // std::tm, hence the + 1 below.
    EXPECT_EQ((date >> 9) + 1980, local.tm_year + 1900);
    EXPECT_EQ((date >> 5) & 0x0F, local.tm_mon + 1);
    EXPECT_EQ(date & 0x1F, local.tm_mday);
    // The size is 32 bits, low word first: the ten digits written above.
    EXPECT_EQ(mem.read16(kDta.plus(26)) | (mem.read16(kDta.plus(28)) << 16), 10);
    // Nine bytes are compared, so the zero that closes the eight characters of the name is checked
    // too. The length has to be given, or the string would end before that zero.
    EXPECT_EQ(dos.get(kDta.plus(30), 9), std::string("PAGE.SND\0", 9));

    // Find next with nothing left keeps saying 18.
    EXPECT_EQ(dos.call(0x4F).ax, 18);
  });
}

TEST_F(DosFilesTest, InterleavedSearchesKeepTheirOwnState) {
  file("a/one.txt");
  file("a/two.txt");
  file("b/three.txt");
  file("b/four.txt");
  run([&](Machine& m, Dos& dos) {
    // Each search has a DTA of its own. Find next takes no handle, so the current DTA is all that
    // tells it which search to go on with.
    const FarPtr dta_a{0x3000, 0x2000};
    const FarPtr dta_b{0x3000, 0x2100};
    const auto first = [&](FarPtr dta, const std::string& pattern) {
      Regs s;
      s.ds = dta.seg;
      s.dx = dta.off;
      dos.call(0x1A, s);
      dos.with_path(0x4E, pattern);
      return dos.asciiz(dta.plus(30));
    };
    const auto next = [&](FarPtr dta) {
      Regs s;
      s.ds = dta.seg;
      s.dx = dta.off;
      // The DTA is switched back before every find next. Without this the call would go on with
      // whichever search was used last.
      dos.call(0x1A, s);
      const Out o = dos.call(0x4F);
      return o.carry ? std::string("error ") + std::to_string(o.ax) : dos.asciiz(dta.plus(30));
    };
    EXPECT_EQ(first(dta_a, "A\\*.*"), "ONE.TXT");
    // Names come in sorted order: FOUR is first although three.txt was made before it.
    EXPECT_EQ(first(dta_b, "B\\*.*"), "FOUR.TXT");
    EXPECT_EQ(next(dta_a), "TWO.TXT");
    EXPECT_EQ(next(dta_b), "THREE.TXT");
    EXPECT_EQ(next(dta_a), "error 18");
    (void)m;
  });
}

// ---- Handles ----

TEST_F(DosFilesTest, CreateWriteSeekReadRoundTrip) {
  folder("bbs");
  run([&](Machine&, Dos& dos) {
    const Out h = dos.create("C:\\BBS\\DS.TMP");
    ASSERT_FALSE(h.carry);
    EXPECT_EQ(h.ax, 5);  // the first handle after the five predefined ones
    EXPECT_EQ(dos.write(h.ax, "hello world").ax, 11);

    Out s = dos.seek(h.ax, 2, 0);
    EXPECT_EQ(s.ax, 11);
    EXPECT_EQ(s.regs.dx, 0);
    s = dos.seek(h.ax, 1, -5);
    EXPECT_EQ(s.ax, 6);
    EXPECT_EQ(dos.read(h.ax, 100), "world");
    EXPECT_EQ(dos.seek(h.ax, 0, 0x12345).regs.dx, 1);  // DX:AX carries the high word
    EXPECT_EQ(dos.seek(h.ax, 0, 5).ax, 5);
    EXPECT_EQ(dos.write(h.ax, "").ax, 0);  // CX = 0 cuts the file here
    EXPECT_FALSE(dos.close(h.ax).carry);
    EXPECT_EQ(content("bbs/DS.TMP"), "hello");

    const Out again = dos.create("c:\\bbs\\ds.tmp");  // truncates the same file
    ASSERT_FALSE(again.carry);
    dos.close(again.ax);
    EXPECT_EQ(content("bbs/DS.TMP"), "");
#if !defined(_WIN32)
    EXPECT_FALSE(fs::exists(root_ / "bbs/ds.tmp"));  // no second name beside it
#endif

    const Out r = dos.open("C:\\BBS\\DS.TMP", 0);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(dos.write(r.ax, "x").ax, 5);  // opened for reading only
    const Out w = dos.open("C:\\BBS\\DS.TMP", 1);
    Out read_err;
    dos.read(w.ax, 1, &read_err);
    EXPECT_TRUE(read_err.carry);
    EXPECT_EQ(read_err.ax, 5);
  });
}

// Create temporary file (5Ah) makes a name in the folder it is given and never opens a name
// that is there already: a machine that runs the same calls meets the name it made the first
// time as a link to another file, and passes it over.
TEST_F(DosFilesTest, TemporaryFilesAreNewFilesOfNewNames) {
  folder("bbs");
  file("victim.txt", "keep");
  const auto make = [&](Dos& dos, Out* out = nullptr) {
    Regs r;
    const Out o = dos.with_path(0x5A, "C:\\BBS\\", r);
    if (out != nullptr) *out = o;
    // DOS appends the name it made to the folder in the caller's memory, so the full path is read
    // back from where with_path put it. That is why the folder ends with a backslash.
    return o.carry ? std::string{} : dos.asciiz(kPath);
  };
  std::string first;
  std::string second;
  run([&](Machine&, Dos& dos) {
    Out o;
    first = make(dos, &o);
    ASSERT_FALSE(o.carry);
    EXPECT_EQ(dos.write(o.ax, "dump").ax, 4);
    dos.close(o.ax);
    second = make(dos);
  });
  ASSERT_EQ(first.size(), 15U);  // C:\BBS\ and eight hexadecimal digits
  EXPECT_EQ(first.substr(0, 7), "C:\\BBS\\");
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF", 7), std::string::npos) << first;
  EXPECT_NE(second, first);
  EXPECT_EQ(content("bbs/" + first.substr(7)), "dump");

  fs::remove_all(root_ / "bbs");
  folder("bbs");
  // The folder starts out empty again, and this link stands under the name that the first machine
  // made. Opening it would write dump over victim.txt.
  fs::create_symlink(root_ / "victim.txt", root_ / "bbs" / first.substr(7));
  std::string again;
  run([&](Machine&, Dos& dos) {
    Out o;
    again = make(dos, &o);
    ASSERT_FALSE(o.carry);
    dos.write(o.ax, "dump");
    dos.close(o.ax);
  });
  EXPECT_NE(again, first);
  EXPECT_EQ(content("victim.txt"), "keep");

  run([&](Machine&, Dos& dos) {
    Out o;
    Regs r;
    o = dos.with_path(0x5A, "C:\\NONE\\", r);
    EXPECT_TRUE(o.carry);
    EXPECT_EQ(o.ax, 3);
  });
}

TEST_F(DosFilesTest, HandleErrors) {
  folder("bbs");
  file("ro.txt");
  make_read_only("ro.txt");
  run([&](Machine&, Dos& dos) {
    struct Case {
      const char* what;
      Out out;
      uint16_t error;
    };
    // All the calls run while this list is built, in the order written, and the loop only compares
    // what they left. The codes are 3 path not found, 5 access denied, 6 invalid handle and 12
    // invalid access code.
    const std::vector<Case> cases{
        {"close of a handle not open", dos.close(9), 6},
        {"close out of range", dos.close(200), 6},
        {"bad access code", dos.open("RO.TXT", 3), 12},
        {"folder opened as a file", dos.open("C:\\BBS", 0), 5},
        {"read-only file for writing", dos.open("RO.TXT", 1), 5},
        {"read-only file for both", dos.open("RO.TXT", 2), 5},
        {"create over a read-only file", dos.create("RO.TXT"), 5},
        {"create over a folder", dos.create("BBS"), 5},
        {"create in a missing folder", dos.create("NOPE\\X.TXT"), 3},
        {"seek on a closed handle", dos.seek(12, 0, 0), 6},
    };
    for (const auto& c : cases) {
      EXPECT_TRUE(c.out.carry) << c.what;
      EXPECT_EQ(c.out.ax, c.error) << c.what;
    }
    // The low bits give the access, here 0 for reading, and 40h lies in the sharing bits above
    // them. The file can be opened although it is read-only.
    const Out ok = dos.open("RO.TXT", 0x40);  // sharing bits do not matter
    EXPECT_FALSE(ok.carry);
    dos.close(ok.ax);
  });
}

TEST_F(DosFilesTest, TwentyHandlesAProgram) {
  file("f.txt");
  run([&](Machine&, Dos& dos) {
    std::vector<uint16_t> handles;
    for (;;) {
      const Out o = dos.open("F.TXT", 0);
      if (o.carry) {
        // Error 4 is too many open files, and it is the only way out of the loop.
        EXPECT_EQ(o.ax, 4);
        break;
      }
      handles.push_back(o.ax);
    }
    // Handles 0 to 4 are taken from the start, which leaves 5 to 19: fifteen of the twenty.
    EXPECT_EQ(handles.size(), 15U);
    EXPECT_EQ(handles.back(), 19);
    // The fourth handle opened is 8. It lies in the middle, so getting it again shows that the
    // lowest free one is taken and not the next after the last.
    dos.close(handles.at(3));
    EXPECT_EQ(dos.open("F.TXT", 0).ax, handles.at(3));  // the lowest free handle again
  });
}

TEST_F(DosFilesTest, DeleteRenameAndAttributes) {
  file("bbs/a.txt", "a");
  file("bbs/b.txt", "b");
  file("ro.txt");
  make_read_only("ro.txt");
  run([&](Machine&, Dos& dos) {
    EXPECT_FALSE(dos.rename("C:\\BBS\\A.TXT", "C:\\BBS\\C.TXT").carry);
    EXPECT_EQ(content("bbs/C.TXT"), "a");
    EXPECT_FALSE(fs::exists(root_ / "bbs/a.txt"));
    EXPECT_EQ(dos.rename("C:\\BBS\\C.TXT", "C:\\BBS\\B.TXT").ax, 5);  // the name is taken
    EXPECT_EQ(dos.rename("C:\\BBS\\NONE.TXT", "C:\\BBS\\D.TXT").ax, 2);
    EXPECT_EQ(dos.rename("C:\\BBS\\B.TXT", "C:\\NOPE\\D.TXT").ax, 3);
    // The new name finds the file that is being renamed, so it must not count as taken, as B.TXT
    // did for C.TXT above.
    EXPECT_FALSE(dos.rename("BBS\\B.TXT", "BBS\\b.txt").carry);  // only the case changes
    EXPECT_TRUE(fs::exists(root_ / "bbs/b.txt"));

    // A folder and a read-only file both give 5, a missing file 2 and a missing folder on the way
    // 3.
    EXPECT_EQ(dos.with_path(0x41, "C:\\BBS").ax, 5);  // a folder is not deleted
    EXPECT_EQ(dos.with_path(0x41, "RO.TXT").ax, 5);
    EXPECT_EQ(dos.with_path(0x41, "BBS\\GONE.TXT").ax, 2);
    EXPECT_EQ(dos.with_path(0x41, "GONE\\X.TXT").ax, 3);
    const Out del = dos.with_path(0x41, "bbs\\C.TXT");
    EXPECT_FALSE(del.carry);
    EXPECT_FALSE(fs::exists(root_ / "bbs/C.TXT"));

    // AL = 0 reads the attributes into CX and AL = 1 sets them from CX. A folder shows 10h alone.
    Regs get;
    get.ax.set_l(0);
    EXPECT_EQ(dos.with_path(0x43, "RO.TXT", get).regs.cx, 0x21);
    EXPECT_EQ(dos.with_path(0x43, "BBS", get).regs.cx, 0x10);
    EXPECT_EQ(dos.with_path(0x43, "MISSING", get).ax, 2);
    Regs set;
    set.ax.set_l(1);
    // Setting replaces the attributes: 20h without 01h takes read-only away, so the file can be
    // opened for reading and writing again.
    set.cx = 0x20;
    EXPECT_FALSE(dos.with_path(0x43, "RO.TXT", set).carry);
    EXPECT_EQ(dos.with_path(0x43, "RO.TXT", get).regs.cx, 0x20);
    EXPECT_FALSE(dos.open("RO.TXT", 2).carry);
    // The other direction: with 01h set, an open for writing is refused with access denied.
    set.cx = 0x01;
    EXPECT_FALSE(dos.with_path(0x43, "BBS\\B.TXT", set).carry);
    EXPECT_EQ(dos.open("BBS\\B.TXT", 1).ax, 5);
  });
}

// ---- CON ----

// Stands for the screen and keyboard behind CON.
class FakeCon final : public ConDevice {
 public:
  // The string belongs to the test and is only pointed to, so it has to live for as long as
  // anything is written to CON.
  FakeCon(std::string* shown, std::vector<uint16_t> keys) : shown_(shown), keys_(std::move(keys)) {}
  void put(uint8_t ch) override { shown_->push_back(static_cast<char>(ch)); }
  uint16_t get_key() override {
    // Running out of keys throws instead of waiting, so a read that asks for one key too many
    // fails the test and does not hang it.
    if (next_ >= keys_.size()) throw std::runtime_error("no more keys");
    return keys_.at(next_++);
  }

 private:
  std::string* shown_;
  std::vector<uint16_t> keys_;
  std::size_t next_ = 0;
};

TEST_F(DosFilesTest, ConWritesToTheScreenAndReadsCookedLines) {
  folder("bbs");
  run([&](Machine& m, Dos& dos) {
    std::string shown;
    const std::vector<uint16_t> keys{'a',         'b', key::kBackspace, 'c', key::kUp /* ignored */,
                                     key::kEnter, 'x', key::kEnter};
    m.dos_files().set_con_device(std::make_unique<FakeCon>(&shown, keys));

    EXPECT_EQ(dos.write(1, "Hi\r\n").ax, 4);
    EXPECT_EQ(shown, "Hi\r\n");
    shown.clear();
    // Device names are found in any folder, in any case, with any extension.
    for (const char* name : {"CON", "con", "C:\\BBS\\CON.TXT", "\\NOPE\\Con"}) {
      const Out h = dos.open(name, 1);
      ASSERT_FALSE(h.carry) << name;
      dos.write(h.ax, "!");
      dos.close(h.ax);
    }
    EXPECT_EQ(shown, "!!!!");
    EXPECT_FALSE(fs::exists(root_ / "bbs/CON.TXT"));
    shown.clear();

    EXPECT_EQ(dos.read(0, 2), "ac");     // the line is typed in full first
    EXPECT_EQ(shown, "ab\b \bc\r\n");    // echoed, backspace rubs out
    EXPECT_EQ(dos.read(0, 10), "\r\n");  // the rest of the line
    EXPECT_EQ(dos.read(0, 10), "x\r\n");

    const Out nul = dos.create("NUL");
    ASSERT_FALSE(nul.carry);
    EXPECT_EQ(dos.write(nul.ax, "gone").ax, 4);
    EXPECT_EQ(dos.read(nul.ax, 4), "");
    EXPECT_FALSE(fs::exists(root_ / "NUL"));
  });
}

TEST_F(DosFilesTest, ConIsTheMachinesScreenAndKeyboard) {
  TestMachine t(config());
  Dos dos(t.m());
  // The two backspaces rub out r and i, and og then makes it dog. The keys come only after the run
  // has started, so the read has to wait for them.
  t.type_at(Micros{1000}, "dir\b\bog\r");
  std::string line;
  t.run([&] {
    dos.write(1, "C>");
    line = dos.read(0, 20);  // waits for the keys
  });
  EXPECT_EQ(line, "dog\r\n");
  // row_text counts rows from 1 and cursor_row from 0, so the text is in the top row and the
  // cursor in the one below it.
  EXPECT_EQ(t.row_text(1), "C>dog");
  EXPECT_EQ(t.m().video_view().cursor_row, 1);  // Enter echoed CR LF
}

}  // namespace
}  // namespace machine::dos
