#pragma once
// Small helpers the programs share: the country upper-case conversion, number texts, file
// tests, and running another program with the free heap given back to DOS.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/far_ptr.h"

namespace runtime {

class ConsoleFacility;
class DosCalls;

class Utilities {
 public:
  Utilities(DosCalls& dos, ConsoleFacility& crt);

  // Asks DOS (3 and later) for the country's upper-case table; without one, bytes from 80h
  // up stay as they are.
  void ObtainCountryTable();
  [[nodiscard]] bool HasCountryTable() const { return !table_.is_null(); }

  [[nodiscard]] uint8_t UpCaseChar(uint8_t c) const;
  [[nodiscard]] std::string UpCaseText(std::string_view text) const;

  [[nodiscard]] bool FileExists(std::string_view name);
  [[nodiscard]] bool DirExists(std::string_view name);
  bool DeleteFile(std::string_view name);

  // The DOS error code of the start, or the child's return code word when it ran.
  uint16_t RunProgram(std::string_view program, std::string_view arguments);

 private:
  void SetMemTop(uint32_t top_linear);

  DosCalls& dos_;
  ConsoleFacility& crt_;
  machine::FarPtr table_{};
};

// A number as the programs read them: leading blanks, an optional sign, then decimal digits
// or "$" and hexadecimal digits, and nothing after. Decimal must fit a signed 32-bit value;
// hexadecimal must fit 32 bits and is taken as those bits. Anything else gives nothing.
[[nodiscard]] std::optional<int32_t> ValNumber(std::string_view text);
// The same, 0 where the text is not such a number.
[[nodiscard]] inline int32_t NumberOrZero(std::string_view text) {
  return ValNumber(text).value_or(0);
}

[[nodiscard]] std::string NumText(int32_t value);
[[nodiscard]] std::string ZeroPadNum(int32_t value, uint8_t width);

// A text cut to at most limit bytes, as the programs' length-prefixed strings hold them.
[[nodiscard]] inline std::string Cut(std::string_view text, std::size_t limit = 255) {
  return std::string(text.substr(0, limit));
}

}  // namespace runtime
