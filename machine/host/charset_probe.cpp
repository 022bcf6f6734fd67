#include "machine/host/charset_probe.h"

#include <algorithm>

#include "machine/host/host_wait.h"
#include "machine/host/utf8_line.h"

namespace machine::host {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint8_t kEsc = 0x1B;
constexpr std::size_t kLongestReport = 16;  // ESC [ and two numbers far beyond any screen
// The column a UTF-8 terminal is in after the question's one character.
constexpr int kUtf8Column = 2;
// How long after the time-out an answer is still looked for among the caller's bytes.
constexpr std::chrono::seconds kLateAnswer{30};

// The column of "ESC [ row ; column R", the report's bytes without the R; none if malformed.
std::optional<int> report_column(const std::string& held) {
  const std::string numbers = held.substr(2);
  const auto semicolon = numbers.find(';');
  if (semicolon == std::string::npos || semicolon == 0 || semicolon + 1 == numbers.size() ||
      numbers.find(';', semicolon + 1) != std::string::npos) {
    return std::nullopt;
  }
  int column = 0;
  constexpr int kFarBeyond = 100000;
  for (const char c : numbers.substr(semicolon + 1)) {
    column = std::min(column * 10 + (c - '0'), kFarBeyond);
  }
  return column;
}

// The line once its terminal was asked: what the caller typed meanwhile comes first, and an
// answer that was late is taken out when it comes.
class AskedLine final : public LineDevice {
 public:
  AskedLine(std::unique_ptr<LineDevice> line, std::deque<uint8_t> typed, bool answered)
      : line_(std::move(line)),
        typed_(std::move(typed)),
        late_until_(answered ? SteadyClock::time_point{} : SteadyClock::now() + kLateAnswer) {}

  [[nodiscard]] std::optional<uint8_t> read() override {
    if (typed_.empty() && SteadyClock::now() < late_until_) {
      // What the line holds now is looked at as a whole: an answer comes in one piece.
      while (const auto byte = line_->read()) late_.take(*byte, typed_);
      if (late_.column()) late_until_ = {};
      late_.give_back(typed_);
    }
    if (typed_.empty()) return line_->read();
    const uint8_t b = typed_.front();
    typed_.pop_front();
    return b;
  }
  void write(uint8_t byte) override { line_->write(byte); }
  [[nodiscard]] SendOutcome send(uint8_t byte) override { return line_->send(byte); }
  [[nodiscard]] bool has_room() override { return line_->has_room(); }
  [[nodiscard]] ModemStatus status() override { return line_->status(); }
  void set_dtr(bool on) override { line_->set_dtr(on); }
  void set_rts(bool on) override { line_->set_rts(on); }
  void set_break(bool on) override { line_->set_break(on); }
  void configure(const LineSettings& settings) override { line_->configure(settings); }
  [[nodiscard]] LineCharset charset() const override { return line_->charset(); }
  [[nodiscard]] LinePacing pacing() const override { return line_->pacing(); }
  [[nodiscard]] bool changes_only_at_host_work() const override {
    return line_->changes_only_at_host_work();
  }
  [[nodiscard]] std::vector<int> descriptors() const override { return line_->descriptors(); }

  void look() override { line_->look(); }
  void before_wait() override { line_->before_wait(); }
  void after_wait(bool woken) override { line_->after_wait(woken); }
  [[nodiscard]] int wake_fd() const override { return line_->wake_fd(); }
  [[nodiscard]] std::optional<Micros> next_event() const override { return line_->next_event(); }
  void set_clock(const Clock* clock) override { line_->set_clock(clock); }

 private:
  std::unique_ptr<LineDevice> line_;
  std::deque<uint8_t> typed_;
  SteadyClock::time_point late_until_;
  PositionReport late_;
};

// Waits for the terminal's answer; the caller's bytes before it go to typed.
std::optional<int> answered_column(LineDevice& line, std::chrono::milliseconds wait,
                                   std::deque<uint8_t>& typed) {
  PositionReport report;
  const auto end = SteadyClock::now() + wait;
  while (!report.column()) {
    while (!report.column()) {
      const auto byte = line.read();
      if (!byte) break;
      report.take(*byte, typed);
    }
    if (report.column()) break;
    line.before_wait();
    const auto left = std::chrono::duration_cast<Micros>(end - SteadyClock::now()).count();
    // The caller is gone, or the terminal does not answer.
    if (line.wake_fd() < 0 || left <= 0) break;
    wait_for_input({&line}, Micros{0}, Micros{left});
  }
  report.give_back(typed);
  return report.column();
}

}  // namespace

void PositionReport::take(uint8_t byte, std::deque<uint8_t>& typed) {
  if (held_.empty()) {
    if (byte == kEsc) {
      held_.push_back(static_cast<char>(byte));
    } else {
      typed.push_back(byte);
    }
    return;
  }
  const bool number_part = held_.size() >= 2 && ((byte >= '0' && byte <= '9') || byte == ';');
  if ((held_.size() == 1 && byte == '[') || (number_part && held_.size() < kLongestReport)) {
    held_.push_back(static_cast<char>(byte));
    return;
  }
  if (held_.size() >= 2 && byte == 'R') {
    if (const auto column = report_column(held_)) {
      column_ = column;
      held_.clear();
      return;
    }
  }
  // Not a report: the bytes were the caller's, and this one starts afresh.
  give_back(typed);
  take(byte, typed);
}

void PositionReport::give_back(std::deque<uint8_t>& typed) {
  for (const char c : held_) typed.push_back(static_cast<uint8_t>(c));
  held_.clear();
}

std::unique_ptr<LineDevice> line_in_charset(std::unique_ptr<LineDevice> line, CallerCharset charset,
                                            std::chrono::milliseconds wait) {
  if (!line || charset == CallerCharset::Cp437) return line;
  if (charset == CallerCharset::Utf8) return std::make_unique<Utf8Line>(std::move(line));
  for (const char c : kCharsetQuestion) line->write(static_cast<uint8_t>(c));
  std::deque<uint8_t> typed;
  const std::optional<int> column = answered_column(*line, wait, typed);
  for (const char c : kCharsetQuestionErased) line->write(static_cast<uint8_t>(c));
  auto asked = std::make_unique<AskedLine>(std::move(line), std::move(typed), column.has_value());
  if (column == kUtf8Column) return std::make_unique<Utf8Line>(std::move(asked));
  return asked;
}

}  // namespace machine::host
