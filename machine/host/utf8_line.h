#pragma once
// A caller whose terminal speaks UTF-8, on any line: what the caller types is read back as
// code page 437, one byte per character, with '?' for a character the code page lacks (and for
// one whose byte would be a control, so a typed glyph never becomes a control code), or for
// bytes that are not UTF-8. What the program sends passes as it is: the program knows which
// of its bytes are text and sends those in UTF-8 itself (host link function 0Ah tells it).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "machine/line_device.h"

namespace machine::host {

// UTF-8 to code page 437, a byte at a time; a character may arrive split over any reads.
class Utf8Reader {
 public:
  // The code page bytes that byte completes (none while a character is still coming).
  void take(uint8_t byte, std::deque<uint8_t>& out);
  // The end of a whole text: a character cut short there reads as '?'.
  void end_text(std::deque<uint8_t>& out);
  // Whether a byte so far was not well-formed UTF-8 (cut short, overlong, a surrogate...).
  [[nodiscard]] bool saw_malformed() const { return malformed_; }

 private:
  void finish(std::deque<uint8_t>& out);
  void unknown(std::deque<uint8_t>& out);

  char32_t code_ = 0;
  int left_ = 0;    // continuation bytes still to come
  int length_ = 0;  // bytes of the character being read
  bool malformed_ = false;
};

class Utf8Line final : public LineDevice {
 public:
  explicit Utf8Line(std::unique_ptr<LineDevice> line) : line_(std::move(line)) {}

  [[nodiscard]] std::optional<uint8_t> read() override;
  void write(uint8_t byte) override { line_->write(byte); }
  [[nodiscard]] bool has_room() override { return line_->has_room(); }
  [[nodiscard]] ModemStatus status() override { return line_->status(); }
  void set_dtr(bool on) override { line_->set_dtr(on); }
  void set_rts(bool on) override { line_->set_rts(on); }
  void set_break(bool on) override { line_->set_break(on); }
  void configure(const LineSettings& settings) override { line_->configure(settings); }
  [[nodiscard]] LineCharset charset() const override { return LineCharset::Utf8; }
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
  Utf8Reader reader_;
  std::deque<uint8_t> decoded_;
};

}  // namespace machine::host
