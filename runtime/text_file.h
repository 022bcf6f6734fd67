#pragma once
// A DOS text file read through a buffer, as the programs' run-time support reads one: lines
// end at CR (an LF right after it belongs to the line end), the file ends at its physical end
// or at the first 1Ah. A file with no CR at all before its end was written on a system whose
// lines end in LF alone, and is read with LF as its line end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

class DosCalls;

class DosTextFile {
 public:
  explicit DosTextFile(DosCalls& dos);
  // The bytes read as if they were an open file's: the same line rules, with no DOS behind
  // them, so a reader of the text can be run on its own.
  explicit DosTextFile(std::string_view bytes);
  ~DosTextFile();
  DosTextFile(const DosTextFile&) = delete;
  DosTextFile& operator=(const DosTextFile&) = delete;
  // The open file moves with the object; the one moved from is closed.
  DosTextFile(DosTextFile&& other) noexcept;
  DosTextFile& operator=(DosTextFile&&) = delete;

  // Opens for reading at the first line; the DOS error code, 0 when open.
  uint16_t Open(std::string_view path);
  // Back to the first line; the DOS error code.
  uint16_t Rewind();
  // The DOS error code of closing, 0 when it closed or was not open.
  uint16_t Close();
  [[nodiscard]] bool IsOpen() const { return handle_.has_value(); }

  // At the physical end or at a 1Ah byte.
  [[nodiscard]] bool Eof();
  // The rest of the current line, at most limit characters kept, and the line end taken.
  std::string ReadLine(std::size_t limit);
  // Skips everything up to the next byte above blank (line ends too, but not 1Ah), takes the
  // word that follows (at most 32 bytes) and the rest of its line. Empty at the end.
  std::string ReadWord();

  // A read that went wrong leaves the file failed: every later read gives nothing.
  [[nodiscard]] bool Failed() const { return failed_; }
  void SetFailed() { failed_ = true; }
  // The DOS error of the last read from the disk, 0 when none.
  [[nodiscard]] uint16_t ReadError() const { return read_error_; }
  [[nodiscard]] bool LfLineEnds() const { return lf_only_; }

 private:
  std::optional<uint8_t> Peek();
  void Advance() { ++pos_; }
  bool Fill();
  void SkipLineEnd();
  void DetectLineEnds();

  DosCalls* dos_ = nullptr;
  std::optional<uint16_t> handle_;
  std::string_view bytes_;  // the file's content when no DOS is behind it
  std::size_t bytes_read_ = 0;
  std::array<uint8_t, 128> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  bool lf_only_ = false;
  bool failed_ = false;
  uint16_t read_error_ = 0;
};

}  // namespace runtime
