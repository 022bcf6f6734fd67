#pragma once
// A script file read as DOS text through the program's DOS calls: a block buffer, lines that
// end at CR (an LF right after it belongs to the line end), and an end at the physical end or
// at the first 0x1A.
// Byte 0x1A ends the file only as text: the block that holds it is read whole, but no byte
// after it is ever given out.
//
// A file written on Linux has LF line ends and no CR at all; read by the CR rule it would be a
// single line. So a file with no CR before its end is read with LF as its line end instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/text_file.h"

namespace runtime {
class DosCalls;
}

namespace sound {

class ScriptTextFile {
 public:
  ScriptTextFile(runtime::DosCalls& dos, std::string_view path);

  // Opens (or reopens) the file read-only at its first line. A DOS failure here, or in any
  // read or close, stops the program with the run-time error of its DOS error code.
  void Open();
  void Close();
  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }

  // No line left: the read position is at the physical end or at a 0x1A.
  [[nodiscard]] bool AtEnd();
  // The next line, at most limit characters of it; the rest of the line is passed over.
  // At the end of the file the line is empty.
  std::string ReadLine(std::size_t limit);

  [[nodiscard]] bool LfLineEnds() const { return file_.LfLineEnds(); }
  [[nodiscard]] runtime::DosCalls& Dos() { return dos_; }

 private:
  void FailOn(uint16_t error);

  runtime::DosCalls& dos_;
  std::string path_;
  runtime::DosTextFile file_;
};

}  // namespace sound
