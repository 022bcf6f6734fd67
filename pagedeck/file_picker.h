#pragma once
// The file picker: a narrow framed list of a directory's matching files and its
// subdirectories, with a highlight bar; Enter on a file chooses it, Enter on a directory
// lists that directory, Esc gives up.
//
// A directory with no entry at all (a root holding no matching file and no subdirectory)
// gets a box with no list rows and no bar; Enter and Esc both leave it without a choice.
// The F1 scan code (or ";") moves the bar to the box's last row and selects the entry shown
// there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {
class ConsoleFacility;
class DosCalls;
}  // namespace runtime

namespace pagedeck {

class Toolkit;

struct PickResult {
  std::string path;  // the chosen file's full path; the directory on Esc; empty on failure
  bool chosen = false;
};

class FilePicker {
 public:
  static constexpr std::size_t kMaxEntries = 255;
  static constexpr uint8_t kBarAttr = 0x71;  // blue on light grey
  static constexpr uint8_t kTitleAttr = 0x1E;

  FilePicker(runtime::ConsoleFacility& crt, runtime::DosCalls& dos, Toolkit& toolkit);

  // Before the call the caller stores the screen; it is put back after every listing.
  PickResult PickFile(std::string_view mask, uint8_t frame_attr, uint8_t list_attr, uint8_t x,
                      uint8_t y, uint8_t rows, bool shadow);

 private:
  struct Listing {
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t bottom = 0;  // last frame row
    uint8_t list_attr = 0x07;
    std::vector<std::string> entries;
    [[nodiscard]] int First() const { return y + 1; }
    [[nodiscard]] int Last() const { return bottom - 1; }
    [[nodiscard]] int Visible() const { return bottom - y - 1; }
  };

  [[nodiscard]] bool Scan(const std::string& directory, const std::string& pattern,
                          std::vector<std::string>& entries);
  void DrawBox(Listing& listing, uint8_t limit_bottom, uint8_t frame_attr, bool shadow,
               const std::string& directory);
  void ShowFirstEntries(const Listing& listing);
  // The entry the sysop settles on: empty on Esc.
  [[nodiscard]] std::string Select(const Listing& listing);
  void Scroll(bool up, const Listing& listing);
  void ClearRect(int left, int top, int right, int bottom, uint8_t attr);

  runtime::ConsoleFacility& crt_;
  runtime::DosCalls& dos_;
  Toolkit& toolkit_;
};

// How an entry shows in the list: a file's name padded to 8 before its extension.
[[nodiscard]] std::string ShownEntry(std::string_view entry);
// The box's title: the drive and the last directory name, "C:PAGES", or "C:" for a root.
[[nodiscard]] std::string DirectoryTitle(std::string_view directory);

}  // namespace pagedeck
