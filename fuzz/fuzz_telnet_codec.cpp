// The door's telnet codec fed a peer's bytes and the program's bytes in any order: the same
// stream split into single bytes gives the same data and the same answers; the door answers
// only with option replies; and what the door sends reads back, through another telnet
// codec, as the program's bytes (a NUL or LF after a CR aside: the line end reads as its CR).
//
// Input: a byte whose bit 0 has the peer agree to binary mode first, then chunks, each a
// length byte (bit 7: the program's bytes, else the peer's; bits 0-6: how many) and its bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "machine/host/line_codec.h"

namespace {

using machine::host::LineCodec;

constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kCr = 0x0D;

struct Run {
  std::unique_ptr<LineCodec> codec = machine::host::make_telnet_codec();
  std::deque<uint8_t> data;
  std::string answers;  // what decoding sent back to the peer
  std::string sent;     // everything for the peer, in order
};

void Require(bool ok) {
  if (!ok) std::abort();
}

// The door's answers to the peer are option replies: IAC, WILL/WONT/DO/DONT, an option.
void RequireOptionReplies(const std::string& answers) {
  Require(answers.size() % 3 == 0);
  for (std::size_t i = 0; i < answers.size(); i += 3) {
    const auto verb = static_cast<uint8_t>(answers[i + 1]);
    Require(static_cast<uint8_t>(answers[i]) == kIac && verb >= 251 && verb <= 254);
  }
}

// The program's bytes as the door's side of the line reads them back: a LF right after a CR
// belongs to the line end, and so, in binary mode, where a CR goes alone, does a NUL.
std::deque<uint8_t> AsReadBack(const std::string& bytes, bool binary) {
  std::deque<uint8_t> out;
  bool after_cr = false;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    const bool dropped = after_cr && (b == '\n' || (binary && b == 0));
    after_cr = b == kCr;
    if (!dropped) out.push_back(b);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Run whole;
  Run bytewise;
  whole.codec->start(whole.sent);
  bytewise.codec->start(bytewise.sent);
  const bool binary = (data[0] & 1) != 0;
  if (binary) {
    constexpr std::array<uint8_t, 3> kDoBinary{kIac, 253, 0};
    for (Run* run : {&whole, &bytewise}) run->codec->decode(kDoBinary, run->data, run->sent);
  }
  bool negotiated = false;  // the peer's bytes may have changed the mode since
  std::string program;
  for (std::size_t i = 1; i < size;) {
    const bool from_program = (data[i] & 0x80) != 0;
    const std::size_t n = std::min<std::size_t>(data[i] & 0x7F, size - i - 1);
    const std::span<const uint8_t> chunk(data + i + 1, n);
    i += 1 + n;
    if (from_program) {
      program.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      for (const uint8_t b : chunk) {
        whole.codec->encode(b, whole.sent);
        bytewise.codec->encode(b, bytewise.sent);
      }
      continue;
    }
    negotiated = negotiated || std::find(chunk.begin(), chunk.end(), kIac) != chunk.end();
    std::string answer;
    whole.codec->decode(chunk, whole.data, answer);
    whole.answers += answer;
    whole.sent += answer;
    for (std::size_t j = 0; j < chunk.size(); ++j) {
      answer.clear();
      bytewise.codec->decode(chunk.subspan(j, 1), bytewise.data, answer);
      bytewise.answers += answer;
      bytewise.sent += answer;
    }
  }
  Require(whole.data == bytewise.data);
  Require(whole.sent == bytewise.sent);
  RequireOptionReplies(whole.answers);

  // The caller's side reads the program's bytes back out of everything the door sent.
  Run reader;
  std::string ignored;
  reader.codec->decode(
      std::span(reinterpret_cast<const uint8_t*>(whole.sent.data()), whole.sent.size()),
      reader.data, ignored);
  if (!negotiated) Require(reader.data == AsReadBack(program, binary));
  return 0;
}
