#pragma once
// What a stream line puts between the program's bytes and the descriptor: nothing (raw), or
// the telnet protocol.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

namespace machine::host {

// A telnet client sends Enter as CR NUL, and so does one whose bytes reach a raw line through a
// BBS that passes them on: the NUL is dropped, so Enter is one key on every line.
class TelnetEnter {
 public:
  // Whether byte reaches the program.
  [[nodiscard]] bool take(uint8_t byte) {
    const bool after_cr = after_cr_;
    after_cr_ = byte == 0x0D;
    return !(after_cr && byte == 0x00);
  }

 private:
  bool after_cr_ = false;
};

class LineCodec {
 public:
  virtual ~LineCodec() = default;
  // What goes to the peer first, once the line is open.
  virtual void start(std::string& to_peer) = 0;
  // Bytes from the peer: the caller's data goes to data, protocol answers to to_peer.
  virtual void decode(std::span<const uint8_t> from_peer, std::deque<uint8_t>& data,
                      std::string& to_peer) = 0;
  // A byte from the program, as it goes to the peer.
  virtual void encode(uint8_t byte, std::string& to_peer) = 0;
  // Whether encode passes every byte on as it is (a line then appends it itself).
  [[nodiscard]] virtual bool passes_bytes_through() const { return false; }
};

// Bytes as they are, but the NUL of a CR NUL.
std::unique_ptr<LineCodec> make_raw_codec();
// The door's side of a telnet connection: it echoes and the caller's terminal is in
// character mode (WILL ECHO, WILL and DO SUPPRESS-GO-AHEAD), binary both ways where the peer
// agrees. A CR from the caller followed by NUL or LF reads as the CR alone.
std::unique_ptr<LineCodec> make_telnet_codec();

}  // namespace machine::host
