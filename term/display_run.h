#pragma once
// One display of one file: the byte-by-byte reading of display text and its commands, with
// the state that each display, nested ones included, has for itself.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "machine/far_ptr.h"
#include "term/display_codes.h"
#include "term/display_file.h"

namespace term {

class DisplayRun {
 public:
  // The file is open at base; block is the display's heap block of DisplayFile::kBlockBytes.
  // The viewer owns the prompt state and the random generator that every display shares.
  DisplayRun(DisplayFile& viewer, const DisplayFile::Context& with, uint16_t handle,
             machine::FarPtr block, int32_t base, int16_t selector);

  // Until the file is done or the display is stopped.
  void Run();

 private:
  void Handle(uint8_t b);
  void LineEnd();
  void CarryOutCode(uint8_t byte);
  void ParameterByte(uint8_t b);
  void CarryOutParameter(DisplayCode command, const std::string& s);
  void AskMore();
  void Jump(int32_t target);
  void RunProgramCommand(std::string s);
  void Write(const std::string& text);

  DisplayFile& viewer_;
  const DisplayFile::Context& with_;
  uint16_t handle_;
  machine::FarPtr block_;
  int32_t base_;

  uint32_t position_ = 0;
  std::optional<uint32_t> return_position_;
  bool moved_ = false;  // a jump moved the file's place: the rest of the block is dropped
  bool show_ = true;
  uint16_t line_counter_ = 1;
  bool stop_ = false;
  bool in_code_ = false;

  bool collecting_ = false;
  DisplayCode command_{};
  std::string parameter_;
  // Bytes the parameter consumed, terminator included; more than it keeps when cut at 255.
  uint32_t consumed_ = 0;
  bool kept_previous_ = false;  // whether the last two bytes were kept in the parameter
  bool kept_current_ = false;

  std::string valid_keys_;
  bool any_key_ = false;
  uint8_t last_key_ = 0;  // 0 until WaitForKey takes a key
  std::string typed_line_;
  std::optional<std::pair<uint8_t, uint8_t>> saved_cursor_;
  int16_t selector_;
  int previous_ = -1;  // none at the start
};

}  // namespace term
