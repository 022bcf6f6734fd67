// The sysop console protocol: frames come out whole however the stream is split, every
// message reads back as it was written, and a screen's changes turn the old screen into the
// new one.

#include "machine/host/attach_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine::host::attach {
namespace {

// Feeds the stream in the ranges that the cuts mark off, the last one ending at the stream's end.
// The cuts must rise: with {3, 1} the bytes from 1 on would be fed twice. The decoder is the
// caller's, so its state can be looked at afterwards.
std::vector<Frame> decode(const std::string& stream, const std::vector<std::size_t>& cuts,
                          FrameDecoder& decoder) {
  std::vector<Frame> frames;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (const std::size_t to : ends) {
    for (std::size_t i = from; i < to; ++i) {
      if (auto f = decoder.feed(static_cast<uint8_t>(stream[i]))) frames.push_back(std::move(*f));
    }
    from = to;
  }
  return frames;
}

// Pairs each character with the one attribute: "ab" with 7 gives the bytes 'a', 7, 'b', 7.
std::string cells_of(const std::string& text, uint8_t attr) {
  std::string cells;
  for (const char c : text) {
    cells.push_back(c);
    cells.push_back(static_cast<char>(attr));
  }
  return cells;
}

TEST(AttachProtocol, FramesComeOutWholeHoweverTheStreamIsSplit) {
  std::string stream;
  put_key(stream, 0x3B00);
  put_empty(stream, MessageType::Bell);  // no payload at all
  // 300 bytes don't fit a length of one byte, so more than one byte of the length field is in use.
  put_bytes(stream, MessageType::ShellOutput, std::string(300, 'x'));
  put_client_hello(stream, ClientHello{kVersion, ViewMode::Attach});

  // Splits inside the type, the length, the payload, and one byte at a time.
  const std::vector<std::vector<std::size_t>> splits = {{},     {1},           {3},
                                                        {5, 6}, {12, 40, 200}, {stream.size() - 1}};
  // Cuts at 1 up to one short of the size; decode adds the last end itself.
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  std::vector<std::vector<std::size_t>> all = splits;
  all.push_back(every_byte);
  for (const auto& cuts : all) {
    // A new decoder for each split, so nothing left from one can help or spoil the next.
    FrameDecoder decoder;
    const auto frames = decode(stream, cuts, decoder);
    ASSERT_EQ(frames.size(), 4U) << "cuts: " << cuts.size();
    EXPECT_EQ(read_key(frames[0].payload), 0x3B00);
    EXPECT_EQ(frames[1].type, static_cast<uint8_t>(MessageType::Bell));
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_EQ(frames[2].payload, std::string(300, 'x'));
    const auto hello = read_client_hello(frames[3].payload);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->mode, ViewMode::Attach);
    // The stream ends on a frame's last byte, so no part of a frame may be left waiting.
    EXPECT_FALSE(decoder.holding());
  }
}

TEST(AttachProtocol, AFrameBeyondTheLimitStopsTheDecoder) {
  FrameDecoder decoder;
  // Built from a list of characters because the length has zero bytes in it, which would end a
  // plain C string. Only the header is fed: the decoder has to fail on the announced length,
  // before any payload comes.
  const std::string header = {static_cast<char>(MessageType::ShellOutput), 0x01, 0x00, 0x10, 0x00};
  for (const char c : header) EXPECT_FALSE(decoder.feed(static_cast<uint8_t>(c)));
  EXPECT_TRUE(decoder.failed());
  // A sound frame after the failure gives nothing either. With the oversized payload not read, the
  // decoder has no way to tell where the next frame starts.
  std::string more;
  put_key(more, 1);
  for (const char c : more) EXPECT_FALSE(decoder.feed(static_cast<uint8_t>(c)));
}

TEST(AttachProtocol, MessagesReadBackAsTheyWereWritten) {
  StatusReport s;
  s.event = DoorEvent::PageStarted;
  s.phase = DoorPhase::Paging;
  s.caller_known = true;
  s.local = false;
  // The numbers sit where a narrow or unsigned field would spoil them: 65535 fills 16 bits, 115200
  // needs more than 16, and the access level is negative.
  s.node = 65535;
  s.baud = 115200;
  s.access_level = -5;
  s.seconds_left = 1799;
  s.user_name = "Ann Lee";
  s.alias = "\x81nn";
  s.page_reason = std::string(300, 'r');  // a text holds at most 255 bytes
  std::string out;
  put_status(out, s);
  // The readers take a payload alone, so the header is cut off first: one byte of type and four of
  // length.
  auto back = read_status(std::string_view(out).substr(5));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->event, DoorEvent::PageStarted);
  EXPECT_EQ(back->phase, DoorPhase::Paging);
  EXPECT_TRUE(back->caller_known);
  EXPECT_FALSE(back->local);
  EXPECT_EQ(back->node, 65535);
  EXPECT_EQ(back->baud, 115200);
  EXPECT_EQ(back->access_level, -5);
  EXPECT_EQ(back->seconds_left, 1799);
  // An exit code that was never set reads back as absent, not as 0, which would look like a normal
  // end.
  EXPECT_FALSE(back->exit_code);
  EXPECT_EQ(back->alias, "\x81nn");
  EXPECT_EQ(back->page_reason, std::string(255, 'r'));

  s.seconds_left.reset();
  s.exit_code = 3;
  s.event = DoorEvent::Ended;
  out.clear();
  put_status(out, s);
  back = read_status(std::string_view(out).substr(5));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->seconds_left);
  EXPECT_EQ(back->exit_code, 3);

  out.clear();
  // The time is negative and too large for 32 bits, so both the sign and the upper half must
  // survive.
  put_tone(out, Tone{-12345678901LL, 1500});
  const auto tone = read_tone(std::string_view(out).substr(5));
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->at_us, -12345678901LL);
  EXPECT_EQ(tone->freq_hz, 1500U);

  out.clear();
  put_hello(out, ServerHello{kVersion, 4242});
  const auto hello = read_hello(std::string_view(out).substr(5));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->version, kVersion);
  EXPECT_EQ(hello->pid, 4242U);

  // Fields a later minor version adds after these are passed over.
  out.clear();
  put_key(out, 0x011B);
  EXPECT_EQ(read_key(out.substr(5) + "more"), 0x011B);
}

// 1.1's status: the mail invitation, the page's outcome and age, the attached clients; what a
// reader does not know is "other", what comes after the fields it knows is passed over, and a
// 1.0 client is never sent a phase it would drop the status for.
TEST(AttachProtocol, StatusOfVersion11) {
  StatusReport s;
  s.phase = DoorPhase::MailInvitation;
  s.page_outcome = machine::PageOutcome::RanOut;
  s.page_age_s = 95;
  s.attached = 2;
  std::string out;
  put_status(out, s);
  auto back = read_status(std::string_view(out).substr(5));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->phase, DoorPhase::MailInvitation);
  EXPECT_EQ(back->page_outcome, machine::PageOutcome::RanOut);
  EXPECT_EQ(back->page_age_s, 95U);
  EXPECT_EQ(back->attached, 2);

  std::string later(std::string_view(out).substr(5));
  later[0] = 9;                  // an event of a later version
  later[1] = 40;                 // a phase of a later version
  later[later.size() - 6] = 77;  // an outcome of a later version
  later += "fields of 1.2";
  back = read_status(later);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->event, DoorEvent::Changed);
  EXPECT_EQ(back->phase, DoorPhase::Other);
  EXPECT_EQ(back->page_outcome, machine::PageOutcome::Other);
  EXPECT_EQ(back->attached, 2);

  out.clear();
  put_status(out, s, kVersion10);
  EXPECT_EQ(out[5 + 1], static_cast<char>(DoorPhase::Ending));
  s.page_age_s.reset();
  out.clear();
  put_status(out, s);
  back = read_status(std::string_view(out).substr(5));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->page_age_s);
}

// What 1.1 added at the end of a status: the page's outcome, its age and the attached count.
constexpr std::size_t kStatusFieldsOf11 = 1 + 4 + 1;

// Every message with a reader: its frame as written, and its payload read and written again.
struct MessageRow {
  const char* name;
  std::string frame;
  std::function<std::optional<std::string>(std::string_view)> read_back;
  // The payload's last bytes that a door of an older 1.x does not send: a payload without
  // them (or with only some) still reads, as that door's.
  std::size_t later_fields = 0;
};

template <class Read, class Put>
auto read_then_put(Read read, Put put) {
  return [read, put](std::string_view payload) -> std::optional<std::string> {
    const auto message = read(payload);
    if (!message) return std::nullopt;
    std::string out;
    put(out, *message);
    return out;
  };
}

template <class Put, class Message>
std::string frame_of(Put put, const Message& message) {
  std::string out;
  put(out, message);
  return out;
}

std::vector<MessageRow> message_rows() {
  StatusReport status;
  status.event = DoorEvent::Ended;
  status.phase = DoorPhase::Ending;
  status.caller_known = true;
  status.node = 7;
  status.baud = 38400;
  status.access_level = 100;
  status.seconds_left = 60;
  status.exit_code = 3;
  status.user_name = "Ann Lee";
  status.alias = "Ann";
  status.page_reason = "Need a hand";
  const ScreenImage screen{3, 2, true, 2, 1, 0x2000, cells_of("abcdef", 0x1F)};
  ScreenChanges changes;
  changes.cursor_column = 4;
  changes.cursor_row = 5;
  changes.runs = {CellRun{1, cells_of("xy", 7)}, CellRun{9, cells_of("z", 0x70)}};
  const auto status_at_this_version = [](std::string& out, const StatusReport& s) {
    put_status(out, s);
  };
  const auto shell_window = [](std::string& out, const WindowSize& w) {
    put_shell_window(out, w.rows, w.columns);
  };
  return {
      {"hello", frame_of(put_hello, ServerHello{kVersion, 4242}),
       read_then_put(read_hello, put_hello)},
      {"client hello", frame_of(put_client_hello, ClientHello{kVersion, ViewMode::Attach}),
       read_then_put(read_client_hello, put_client_hello)},
      {"status", frame_of(status_at_this_version, status),
       read_then_put(read_status, status_at_this_version), kStatusFieldsOf11},
      {"screen", frame_of(put_screen, screen), read_then_put(read_screen, put_screen)},
      {"screen update", frame_of(put_screen_update, changes),
       read_then_put(read_screen_update, put_screen_update)},
      {"tone", frame_of(put_tone, Tone{123456789, 880}), read_then_put(read_tone, put_tone)},
      {"mode", frame_of(put_mode, ViewMode::Attach), read_then_put(read_mode, put_mode)},
      {"key", frame_of(put_key, uint16_t{0x3B00}), read_then_put(read_key, put_key)},
      {"shell window", frame_of(shell_window, WindowSize{24, 80}),
       read_then_put(read_shell_window, shell_window)},
  };
}

TEST(AttachProtocol, EveryReaderTakesItsWritersPayloadWholeAndNothingLess) {
  for (const MessageRow& row : message_rows()) {
    SCOPED_TRACE(row.name);
    const std::string_view frame = row.frame;
    const std::string_view payload = frame.substr(5);
    EXPECT_EQ(row.read_back(payload), row.frame);
    // A proper prefix of the payload is refused: the reader looks at no byte past its end
    // (the bytes that follow the prefix here are the real ones). An older door's payload,
    // without the later fields, is the one exception.
    const std::size_t older = payload.size() - row.later_fields;
    for (std::size_t n = 0; n < payload.size(); ++n) {
      EXPECT_EQ(row.read_back(payload.substr(0, n)).has_value(), n >= older)
          << n << " of " << payload.size();
    }
    // Bytes after the fields a 1.x reader knows are passed over.
    EXPECT_EQ(row.read_back(std::string(payload) + "\x01\x02later"), row.frame);
  }
}

TEST(AttachProtocol, AProperPrefixOfAFrameIsNoFrame) {
  for (const MessageRow& row : message_rows()) {
    SCOPED_TRACE(row.name);
    FrameDecoder decoder;
    for (std::size_t i = 0; i + 1 < row.frame.size(); ++i) {
      EXPECT_FALSE(decoder.feed(static_cast<uint8_t>(row.frame[i]))) << i;
      EXPECT_TRUE(decoder.holding());
    }
    const auto frame = decoder.feed(static_cast<uint8_t>(row.frame.back()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, static_cast<uint8_t>(row.frame[0]));
    EXPECT_EQ(frame->payload, row.frame.substr(5));
    EXPECT_FALSE(decoder.holding());
  }
}

TEST(AttachProtocol, ShortOrOutOfRangePayloadsAreRefused) {
  std::string out;
  put_status(out, StatusReport{});
  const std::string_view payload = std::string_view(out).substr(5);
  // 1.0's fields end after the three texts; 1.1 adds six bytes, read only when all are there.
  const std::size_t fields_10 = payload.size() - 6;
  for (std::size_t n = 0; n < fields_10; ++n) {
    EXPECT_FALSE(read_status(payload.substr(0, n))) << n;
  }
  for (std::size_t n = fields_10; n < payload.size(); ++n) {
    const auto as_10 = read_status(payload.substr(0, n));
    ASSERT_TRUE(as_10) << n;
    EXPECT_FALSE(as_10->attached) << n;
  }
  EXPECT_FALSE(read_mode("\x02"));
  EXPECT_FALSE(read_screen(std::string("\x00\x19\x00\x00\x00\x07\x06", 7)));  // no columns

  ScreenImage image{2, 1, false, 0, 0, 0x0607, cells_of("ab", 7)};
  ScreenChanges beyond;
  beyond.runs.push_back(CellRun{1, cells_of("xy", 7)});
  EXPECT_FALSE(apply(image, beyond));
  EXPECT_EQ(image.cells, cells_of("ab", 7));
}

TEST(AttachProtocol, AScreensChangesTurnTheOldScreenIntoTheNew) {
  const std::string before = cells_of(std::string(80 * 25, ' '), 0x07);
  std::string after = before;
  // One cell, two cells a gap apart (joined), and a row's end with the next row's start.
  after[2 * 5] = 'A';
  after[2 * 100] = 'B';
  // Only the attribute of cell 102 changes, which must count as a change just as a new character
  // does.
  after[2 * 102 + 1] = 0x1F;
  after[2 * 79] = 'C';
  after[2 * 80] = 'D';
  after[2 * 1999] = 'Z';
  ScreenImage old_image{80, 25, false, 0, 0, 0x0607, before};
  ScreenImage new_image{80, 25, false, 12, 3, 0x2000, after};

  const ScreenChanges changes = changes_between(
      std::span(reinterpret_cast<const uint8_t*>(before.data()), before.size()), new_image.view());
  // The runs are cell 5, cells 79 and 80, cells 100 to 102, and cell 1999. Cell 101 has not
  // changed but is sent along to join its neighbours, hence 6 bytes; a row's end does not break a
  // run, hence 4 bytes from cell 79.
  ASSERT_EQ(changes.runs.size(), 4U);
  EXPECT_EQ(changes.runs[1].first_cell, 79);
  EXPECT_EQ(changes.runs[1].cells.size(), 4U);
  EXPECT_EQ(changes.runs[2].first_cell, 100);
  EXPECT_EQ(changes.runs[2].cells.size(), 6U);

  std::string frame;
  put_screen_update(frame, changes);
  const auto back = read_screen_update(std::string_view(frame).substr(5));
  ASSERT_TRUE(back);
  ASSERT_TRUE(apply(old_image, *back));
  // The images also differ in cursor place and shape, so equality shows that the changes carry
  // those too.
  EXPECT_EQ(old_image, new_image);

  // The put functions add to the end of the string, so the old frame must go first.
  frame.clear();
  put_screen(frame, new_image);
  EXPECT_EQ(read_screen(std::string_view(frame).substr(5)), new_image);
}

}  // namespace
}  // namespace machine::host::attach
