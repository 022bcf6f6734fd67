#pragma once
// NATTERBY_CHARSET=auto: which characters a caller's terminal shows is asked of the terminal
// itself as the line opens. It is sent a carriage return, one character in UTF-8 (two bytes)
// and a request for the cursor's position: a UTF-8 terminal has moved one column, a code page
// 437 terminal two (it drew each byte). A terminal that does not answer within the time-out
// is taken for code page 437, as the door's texts are. The answer is never the caller's keys:
// what the caller typed meanwhile is read first, and an answer that comes after the time-out
// is taken out of the caller's bytes when it arrives.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "machine/line_device.h"
#include "machine/settings.h"

namespace machine::host {

// What the terminal sends back, found among the caller's bytes: ESC [ row ; column R.
class PositionReport {
 public:
  // Takes the next byte; bytes that turn out not to be the report go to typed.
  void take(uint8_t byte, std::deque<uint8_t>& typed);
  // A report that began stays held back until more comes: its bytes, as the caller's.
  void give_back(std::deque<uint8_t>& typed);
  // The column of the report once one has come.
  [[nodiscard]] std::optional<int> column() const { return column_; }

 private:
  std::string held_;  // the start of what may be a report
  std::optional<int> column_;
};

// The question's bytes, and the caller's screen put back after the answer.
inline constexpr std::string_view kCharsetQuestion = "\r\xC3\xA9\x1b[6n";
inline constexpr std::string_view kCharsetQuestionErased = "\r  \r";
// How long a terminal is given to answer.
inline constexpr std::chrono::milliseconds kCharsetAnswerWait{1000};

// The line in the character set the setting names, asking the terminal for Auto.
[[nodiscard]] std::unique_ptr<LineDevice> line_in_charset(
    std::unique_ptr<LineDevice> line, CallerCharset charset,
    std::chrono::milliseconds wait = kCharsetAnswerWait);

}  // namespace machine::host
