/*
 * Turns console messages into byte frames and back, and works out which cells differ between two
 * text screens. On the way out, report_of or changes_between prepares the data and a put_ function
 * appends a frame through a Writer. On the way in, FrameDecoder gathers bytes into frames, and the
 * read_ functions take payloads apart through a Reader. Each pair of put_ and read_ must keep the
 * same field order and widths, as nothing in a payload names its fields. Changes only make sense
 * applied to the image they were computed from. Between calls, only FrameDecoder holds state.
 */
#include "machine/host/attach_protocol.h"

#include <algorithm>
#include <cstring>

namespace machine::host::attach {
namespace {

// Two cells cost what a run's header costs: runs closer than this are sent as one.
constexpr std::size_t kJoinGapCells = 2;
// Stands for no deadline on the wire; report_of clamps real values to one above it, so the two
// can't be confused.
constexpr int32_t kNoSecondsLeft = INT32_MIN;
// Stands for no page; report_of stops real ages one below it.
constexpr uint32_t kNoPage = 0xFFFFFFFF;
constexpr int16_t kNoExitCode = -1;

// Appends one frame to a string. The payload's length is not known at the start, so the
// constructor leaves four bytes for it and the destructor fills them in: the frame is whole only
// once the Writer has gone out of scope.
class Writer {
 public:
  // The start is kept as an index, not a pointer, because the string may move as it grows.
  explicit Writer(std::string& out, MessageType type) : out_(out), start_(out.size()) {
    out_.push_back(static_cast<char>(type));
    out_.append(4, '\0');
  }
  ~Writer() {
    // The 5 is the header, one type byte and four length bytes. A key frame of 7 bytes in all gets
    // length 2.
    const auto length = static_cast<uint32_t>(out_.size() - start_ - 5);
    for (std::size_t i = 0; i < 4; ++i) {
      out_[start_ + 1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
  }
  // A copy would write the length a second time, counting whatever had been appended since.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void u8(unsigned v) { out_.push_back(static_cast<char>(v & 0xFF)); }
  // Low byte first: 0x1234 goes out as 34 12. u8 masks its argument, so bits above the sixteenth
  // are dropped.
  void u16(unsigned v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void i64(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    u32(static_cast<uint32_t>(u & 0xFFFFFFFF));
    u32(static_cast<uint32_t>(u >> 32));
  }
  // Text past 255 bytes is cut, since its length must fit in one byte: 300 bytes go out as a
  // length of 255 and the first 255.
  void text(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    u8(static_cast<unsigned>(n));
    out_.append(s.substr(0, n));
  }
  void bytes(std::string_view s) { out_.append(s); }

 private:
  std::string& out_;
  std::size_t start_;
};

// Reads a payload front to back. A read past the end gives zero or an empty string and marks the
// Reader failed for good, so callers can read a row of fields and ask ok() once. It borrows the
// payload, which must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view payload) : in_(payload) {}

  uint8_t u8() {
    if (pos_ + 1 > in_.size()) return fail();
    return static_cast<uint8_t>(in_[pos_++]);
  }
  uint16_t u16() {
    // The low byte is read in a statement of its own, because C++ does not fix the order in which
    // the operands of | are evaluated.
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }
  int64_t i64() {
    const uint64_t low = u32();
    return static_cast<int64_t>(low | (static_cast<uint64_t>(u32()) << 32));
  }
  // If the length byte itself is lacking, u8 gives 0 and the text is empty, with the failure
  // already noted.
  std::string text() { return bytes(u8()); }
  std::string bytes(std::size_t n) {
    if (pos_ + n > in_.size()) {
      fail();
      return {};
    }
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t left() const { return in_.size() - pos_; }

 private:
  uint8_t fail() {
    ok_ = false;
    // Moving to the end makes later reads of a byte or more fail too, so a short payload can't
    // yield fields from the wrong place.
    pos_ = in_.size();
    return 0;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The events as the protocol numbers them, whatever the machine's own order.
uint8_t event_code(DoorEvent event) {
  switch (event) {
    case DoorEvent::PageStarted:
      return 1;
    case DoorEvent::PageEnded:
      return 2;
    case DoorEvent::Ended:
      return 3;
    case DoorEvent::Changed:
    case DoorEvent::ChatLine:
      return 0;
  }
  return 0;
}

// Code 0 comes back as Changed, so a ChatLine does not survive the trip as itself. Unknown codes
// give nullopt, and read_status decides what they become.
std::optional<DoorEvent> event_of(uint8_t code) {
  switch (code) {
    case 0:
      return DoorEvent::Changed;
    case 1:
      return DoorEvent::PageStarted;
    case 2:
      return DoorEvent::PageEnded;
    case 3:
      return DoorEvent::Ended;
    default:
      return std::nullopt;
  }
}

// The range is checked before the cast, so a number past MailInvitation becomes Other. A phase
// added after it needs this bound moved.
DoorPhase phase_of(uint8_t code) {
  return code <= static_cast<uint8_t>(DoorPhase::MailInvitation) ? static_cast<DoorPhase>(code)
                                                                 : DoorPhase::Other;
}

PageOutcome outcome_of(uint8_t code) {
  return code <= static_cast<uint8_t>(kLastPageOutcome) ? static_cast<PageOutcome>(code)
                                                        : PageOutcome::Other;
}

// A 1.0 client drops a status whose phase it does not know: the mail invitation is the
// door's last screen before it ends.
uint8_t phase_code(DoorPhase phase, uint16_t client_version) {
  if (client_version <= kVersion10 && phase == DoorPhase::MailInvitation) {
    return static_cast<uint8_t>(DoorPhase::Ending);
  }
  return static_cast<uint8_t>(phase);
}

// Sizes travel as one byte each, and a zero would make a screen with no cells.
bool valid_geometry(int columns, int rows) {
  return columns > 0 && rows > 0 && columns <= 255 && rows <= 255;
}

}  // namespace

// Steps through type, four length bytes and payload, keeping its place between calls. The frame is
// returned on the call that brings its last byte; the calls before it give nullopt.
std::optional<Frame> FrameDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::Failed:
      return std::nullopt;
    case State::Type:
      type_ = byte;
      length_ = 0;
      length_bytes_ = 0;
      // The last frame's payload was moved out, which leaves the string valid but with unspecified
      // contents.
      payload_.clear();
      state_ = State::Length;
      return std::nullopt;
    case State::Length:
      // Each byte lands eight bits above the one before: A0 0F 00 00 gives 0xA0 + 0x0F00 = 4000.
      length_ |= static_cast<uint32_t>(byte) << (8 * length_bytes_);
      if (++length_bytes_ < 4) return std::nullopt;
      // Checked before the reserve, so an absurd length allocates nothing. Failed has no way out;
      // a new decoder is needed for a new stream.
      if (length_ > kMaxPayload) {
        state_ = State::Failed;
        return std::nullopt;
      }
      // An empty payload completes the frame here, at the fourth length byte, as no payload byte
      // will come to do it.
      if (length_ > 0) {
        payload_.reserve(length_);
        state_ = State::Payload;
        return std::nullopt;
      }
      break;
    case State::Payload:
      payload_.push_back(static_cast<char>(byte));
      if (payload_.size() < length_) return std::nullopt;
      break;
  }
  state_ = State::Type;
  return Frame{type_, std::move(payload_)};
}

StatusReport report_of(const DoorStatus& status, DoorEvent event, Micros now, int attached) {
  StatusReport r;
  r.event = event;
  r.phase = status.phase;
  r.caller_known = status.caller_known;
  r.local = status.local;
  r.node = status.node;
  r.baud = status.baud;
  r.access_level = status.access_level;
  if (status.deadline) {
    // Microseconds become whole seconds, rounded toward zero: 60.5 s left reports 60. A deadline
    // more than a second past gives a negative number.
    const int64_t left = (*status.deadline - now).count() / 1'000'000;
    r.seconds_left = static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN + 1, INT32_MAX));
  }
  if (status.exit_code) r.exit_code = static_cast<int16_t>(*status.exit_code);
  r.user_name = status.user_name;
  r.alias = status.alias;
  r.page_reason = status.page_reason;
  r.page_outcome = status.page_outcome;
  if (status.page_started) {
    const int64_t age = (now - *status.page_started).count() / 1'000'000;
    r.page_age_s = static_cast<uint32_t>(std::clamp<int64_t>(age, 0, kNoPage - 1));
  }
  r.attached = std::clamp(attached, 0, 255);
  return r;
}

// The cells are a span over this image's own string, so the view holds only while the image lives
// and its cells stay as they are.
VideoView ScreenImage::view() const {
  VideoView v;
  v.cells = std::span(reinterpret_cast<const uint8_t*>(cells.data()), cells.size());
  v.columns = columns;
  v.rows = rows;
  v.cursor_column = cursor_column;
  v.cursor_row = cursor_row;
  v.cursor_shape = cursor_shape;
  v.monochrome = monochrome;
  return v;
}

ScreenImage image_of(const VideoView& view) {
  ScreenImage s;
  s.columns = view.columns;
  s.rows = view.rows;
  s.monochrome = view.monochrome;
  s.cursor_column = view.cursor_column;
  s.cursor_row = view.cursor_row;
  s.cursor_shape = view.cursor_shape;
  // Takes no more than the geometry calls for, and no more than the view has.
  const auto size =
      std::min(view.cells.size(), static_cast<std::size_t>(view.columns * view.rows * 2));
  s.cells.assign(reinterpret_cast<const char*>(view.cells.data()), size);
  return s;
}

// Scans both screens once for runs of changed cells. With no cell changed the runs are empty, but
// the cursor is still carried.
ScreenChanges changes_between(std::span<const uint8_t> before, const VideoView& after) {
  ScreenChanges c;
  c.cursor_column = after.cursor_column;
  c.cursor_row = after.cursor_row;
  c.cursor_shape = after.cursor_shape;
  const std::size_t cells = std::min(before.size(), after.cells.size()) / 2;
  std::size_t i = 0;
  while (i < cells) {
    if (before[2 * i] == after.cells[2 * i] && before[2 * i + 1] == after.cells[2 * i + 1]) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t last = i;  // the last changed cell of the run
    // The window slides with each change found. With changes at cells 10 and 13 the two equal
    // cells between are sent along, 4 bytes, the same as a new header; a change at 14 instead
    // would start its own run.
    for (std::size_t j = i + 1; j < cells && j <= last + kJoinGapCells + 1; ++j) {
      if (before[2 * j] != after.cells[2 * j] || before[2 * j + 1] != after.cells[2 * j + 1]) {
        last = j;
      }
    }
    const auto* from = reinterpret_cast<const char*>(after.cells.data() + 2 * first);
    c.runs.push_back(
        CellRun{static_cast<uint16_t>(first), std::string(from, 2 * (last - first + 1))});
    i = last + 1;
  }
  return c;
}

bool apply(ScreenImage& image, const ScreenChanges& changes) {
  const std::size_t cells = image.cells.size() / 2;
  // All runs are checked before any is written, so a refusal leaves the image untouched. On 2000
  // cells, a run of two from cell 1999 is refused.
  for (const CellRun& run : changes.runs) {
    if (run.cells.size() % 2 != 0 || run.first_cell + run.cells.size() / 2 > cells) return false;
  }
  for (const CellRun& run : changes.runs) {
    // Replaces as many bytes as it puts in, so the image keeps its size.
    image.cells.replace(2 * static_cast<std::size_t>(run.first_cell), run.cells.size(), run.cells);
  }
  image.cursor_column = changes.cursor_column;
  image.cursor_row = changes.cursor_row;
  image.cursor_shape = changes.cursor_shape;
  return true;
}

// ---- Encoding ----

void put_hello(std::string& out, const ServerHello& hello) {
  Writer w(out, MessageType::Hello);
  w.u16(hello.version);
  w.u32(hello.pid);
}

void put_client_hello(std::string& out, const ClientHello& hello) {
  Writer w(out, MessageType::ClientHello);
  w.u16(hello.version);
  w.u8(static_cast<unsigned>(hello.mode));
}

// Only the phase depends on the client's version; the fields of 1.1 are sent regardless, at the
// end, where an older reader passes over them.
void put_status(std::string& out, const StatusReport& s, uint16_t client_version) {
  Writer w(out, MessageType::Status);
  w.u8(event_code(s.event));
  w.u8(phase_code(s.phase, client_version));
  // Bit 0 is caller_known and bit 1 is local, so both together send 3.
  w.u8((s.caller_known ? 1U : 0U) | (s.local ? 2U : 0U));
  w.u16(s.node);
  w.u32(static_cast<uint32_t>(s.baud));
  w.u16(static_cast<uint16_t>(s.access_level));
  // Negative numbers go out as their two's complement bits, and read_status casts them back.
  w.u32(static_cast<uint32_t>(s.seconds_left.value_or(kNoSecondsLeft)));
  w.u16(static_cast<uint16_t>(s.exit_code.value_or(kNoExitCode)));
  w.text(s.user_name);
  w.text(s.alias);
  w.text(s.page_reason);
  w.u8(static_cast<unsigned>(s.page_outcome));
  w.u32(s.page_age_s.value_or(kNoPage));
  w.u8(static_cast<unsigned>(std::clamp(s.attached.value_or(0), 0, 255)));
}

void put_screen(std::string& out, const ScreenImage& s) {
  Writer w(out, MessageType::Screen);
  w.u8(static_cast<unsigned>(s.columns));
  w.u8(static_cast<unsigned>(s.rows));
  w.u8(s.monochrome ? 1 : 0);
  w.u8(static_cast<unsigned>(s.cursor_column));
  w.u8(static_cast<unsigned>(s.cursor_row));
  w.u16(s.cursor_shape);
  w.bytes(s.cells);
}

void put_screen_update(std::string& out, const ScreenChanges& c) {
  Writer w(out, MessageType::ScreenUpdate);
  w.u8(static_cast<unsigned>(c.cursor_column));
  w.u8(static_cast<unsigned>(c.cursor_row));
  w.u16(c.cursor_shape);
  w.u16(static_cast<unsigned>(c.runs.size()));
  for (const CellRun& run : c.runs) {
    w.u16(run.first_cell);
    w.u16(static_cast<unsigned>(run.cells.size() / 2));
    w.bytes(run.cells);
  }
}

void put_tone(std::string& out, const Tone& tone) {
  Writer w(out, MessageType::Tone);
  w.i64(tone.at_us);
  w.u32(tone.freq_hz);
}

void put_mode(std::string& out, ViewMode mode) {
  Writer w(out, MessageType::Mode);
  w.u8(static_cast<unsigned>(mode));
}

void put_key(std::string& out, uint16_t code) {
  Writer w(out, MessageType::Key);
  w.u16(code);
}

void put_bytes(std::string& out, MessageType type, std::string_view bytes) {
  Writer w(out, type);
  w.bytes(bytes);
}

void put_shell_window(std::string& out, int rows, int columns) {
  Writer w(out, MessageType::ShellWindow);
  // Clamped rather than masked: 70000 rows go out as 65535, where masking would give 4464.
  w.u16(static_cast<unsigned>(std::clamp(rows, 0, 0xFFFF)));
  w.u16(static_cast<unsigned>(std::clamp(columns, 0, 0xFFFF)));
}

void put_empty(std::string& out, MessageType type) {
  // Nothing to add: the constructor and destructor alone make the five-byte frame.
  Writer w(out, type);
}

// ---- Decoding ----

std::optional<ServerHello> read_hello(std::string_view payload) {
  Reader r(payload);
  ServerHello h;
  h.version = r.u16();
  h.pid = r.u32();
  if (!r.ok()) return std::nullopt;
  return h;
}

std::optional<ClientHello> read_client_hello(std::string_view payload) {
  Reader r(payload);
  ClientHello h;
  h.version = r.u16();
  const uint8_t mode = r.u8();
  // An absent byte reads as 0, which is also Watch, so ok() must be asked as well as the range.
  if (!r.ok() || mode > static_cast<uint8_t>(ViewMode::Attach)) return std::nullopt;
  h.mode = static_cast<ViewMode>(mode);
  return h;
}

std::optional<StatusReport> read_status(std::string_view payload) {
  Reader r(payload);
  StatusReport s;
  const uint8_t event = r.u8();
  const uint8_t phase = r.u8();
  const uint8_t flags = r.u8();
  s.node = r.u16();
  s.baud = static_cast<int32_t>(r.u32());
  s.access_level = static_cast<int16_t>(r.u16());
  const auto left = static_cast<int32_t>(r.u32());
  const auto code = static_cast<int16_t>(r.u16());
  s.user_name = r.text();
  s.alias = r.text();
  s.page_reason = r.text();
  // Asked before the fields of 1.1, so a payload ending here still counts. Fewer than six bytes
  // more are passed over, and those fields keep their defaults.
  if (!r.ok()) return std::nullopt;
  // 1.1's fields, when the door sent them.
  if (r.left() >= 6) {
    s.page_outcome = outcome_of(r.u8());
    if (const uint32_t age = r.u32(); age != kNoPage) s.page_age_s = age;
    s.attached = r.u8();
  }
  // An event of a later version is news of a change like any other.
  s.event = event_of(event).value_or(DoorEvent::Changed);
  s.phase = phase_of(phase);
  s.caller_known = (flags & 1U) != 0;
  s.local = (flags & 2U) != 0;
  if (left != kNoSecondsLeft) s.seconds_left = left;
  if (code != kNoExitCode) s.exit_code = code;
  return s;
}

std::optional<ScreenImage> read_screen(std::string_view payload) {
  Reader r(payload);
  ScreenImage s;
  s.columns = r.u8();
  s.rows = r.u8();
  s.monochrome = r.u8() != 0;
  s.cursor_column = r.u8();
  s.cursor_row = r.u8();
  s.cursor_shape = r.u16();
  // The geometry decides how many bytes to take next, so it is checked first: 80 by 25 takes 4000.
  if (!r.ok() || !valid_geometry(s.columns, s.rows)) return std::nullopt;
  s.cells = r.bytes(static_cast<std::size_t>(s.columns * s.rows * 2));
  if (!r.ok()) return std::nullopt;
  return s;
}

std::optional<ScreenChanges> read_screen_update(std::string_view payload) {
  Reader r(payload);
  ScreenChanges c;
  c.cursor_column = r.u8();
  c.cursor_row = r.u8();
  c.cursor_shape = r.u16();
  const uint16_t count = r.u16();
  // Stops at the first run cut short, whatever the count claims. Whether runs fit the screen is
  // left to apply, as the size is not known here.
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    CellRun run;
    run.first_cell = r.u16();
    const uint16_t length = r.u16();
    run.cells = r.bytes(2U * length);
    if (r.ok()) c.runs.push_back(std::move(run));
  }
  if (!r.ok()) return std::nullopt;
  return c;
}

std::optional<Tone> read_tone(std::string_view payload) {
  Reader r(payload);
  Tone t;
  t.at_us = r.i64();
  t.freq_hz = r.u32();
  if (!r.ok()) return std::nullopt;
  return t;
}

std::optional<ViewMode> read_mode(std::string_view payload) {
  Reader r(payload);
  const uint8_t mode = r.u8();
  if (!r.ok() || mode > static_cast<uint8_t>(ViewMode::Attach)) return std::nullopt;
  return static_cast<ViewMode>(mode);
}

std::optional<uint16_t> read_key(std::string_view payload) {
  Reader r(payload);
  const uint16_t code = r.u16();
  // Without this an empty payload would pass for key code 0.
  if (!r.ok()) return std::nullopt;
  return code;
}

std::optional<WindowSize> read_shell_window(std::string_view payload) {
  Reader r(payload);
  WindowSize w;
  w.rows = r.u16();
  w.columns = r.u16();
  if (!r.ok()) return std::nullopt;
  return w;
}

}  // namespace machine::host::attach
