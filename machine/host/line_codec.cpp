// libtelnet.h uses size_t and va_list without including what declares them.
#include "machine/host/line_codec.h"

#include <cstdarg>
#include <cstddef>
#include <stdexcept>

#if !defined(NATTERBY_NO_TELNET)
#include <libtelnet.h>

#include <array>

#include "machine/host/shared_library.h"
#endif

namespace machine::host {
namespace {

class RawCodec final : public LineCodec {
 public:
  void start(std::string& /*to_peer*/) override {}
  void decode(std::span<const uint8_t> from_peer, std::deque<uint8_t>& data,
              std::string& /*to_peer*/) override {
    for (const uint8_t byte : from_peer) {
      if (enter_.take(byte)) data.push_back(byte);
    }
  }
  void encode(uint8_t byte, std::string& to_peer) override {
    to_peer.push_back(static_cast<char>(byte));
  }
  [[nodiscard]] bool passes_bytes_through() const override { return true; }

 private:
  TelnetEnter enter_;
};

#if !defined(NATTERBY_NO_TELNET)
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kNul = 0x00;

// The options the door offers and asks for; any other the peer raises is refused.
constexpr std::array<telnet_telopt_t, 4> kOptions{{
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
}};

#if defined(NATTERBY_TELNET_LINKED)
// What the codec uses of libtelnet, linked into the program.
struct TelnetLibrary {
  decltype(&::telnet_init) telnet_init = &::telnet_init;
  decltype(&::telnet_free) telnet_free = &::telnet_free;
  decltype(&::telnet_negotiate) telnet_negotiate = &::telnet_negotiate;
  decltype(&::telnet_recv) telnet_recv = &::telnet_recv;
  decltype(&::telnet_send) telnet_send = &::telnet_send;
};
#else
// What the codec uses of libtelnet, loaded for the first telnet line.
struct TelnetLibrary {
  // Comes first so that it is constructed before the function members that name it, and destroyed
  // after them.
  SharedLibrary library{"libtelnet.so.2"};
  NATTERBY_LIBRARY_FUNCTION(library, telnet_init);
  NATTERBY_LIBRARY_FUNCTION(library, telnet_free);
  NATTERBY_LIBRARY_FUNCTION(library, telnet_negotiate);
  NATTERBY_LIBRARY_FUNCTION(library, telnet_recv);
  NATTERBY_LIBRARY_FUNCTION(library, telnet_send);
};
#endif

class TelnetCodec final : public LineCodec {
 public:
  TelnetCodec()
      : lib_(std::make_unique<const TelnetLibrary>()),
        telnet_(lib_->telnet_init(kOptions.data(), &TelnetCodec::on_event, 0, this)) {}
  ~TelnetCodec() override {
    if (telnet_ != nullptr) lib_->telnet_free(telnet_);
  }
  // The library holds this as its callback's user pointer, so a copy would share telnet_ yet have
  // its events land in the first object, and both would free it.
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  void start(std::string& to_peer) override {
    const Sink sink(*this, nullptr, to_peer);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    lib_->telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    lib_->telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  }

  void decode(std::span<const uint8_t> from_peer, std::deque<uint8_t>& data,
              std::string& to_peer) override {
    const Sink sink(*this, &data, to_peer);
    // A byte at a time: libtelnet reads a malformed subnegotiation (IAC and a byte other
    // than SE inside one) differently when the rest of it comes in the same call, and the
    // caller's bytes must not depend on how the network split them.
    for (const uint8_t byte : from_peer) {
      const char c = static_cast<char>(byte);
      lib_->telnet_recv(telnet_, &c, 1);
    }
  }

  void encode(uint8_t byte, std::string& to_peer) override {
    const Sink sink(*this, nullptr, to_peer);
    // Outside binary mode a CR goes as CR NUL unless a LF follows it.
    if (cr_owes_nul_ && byte != kLf) {
      // The CR itself went out at once; only its NUL waits for the next byte. CR then A goes as 0D
      // 00 41, CR then LF as 0D 0A.
      const char nul = 0;
      lib_->telnet_send(telnet_, &nul, 1);
    }
    cr_owes_nul_ = byte == kCr && !binary_out_;
    const char c = static_cast<char>(byte);
    // telnet_send doubles a byte of FFh, which would otherwise begin a telnet command.
    lib_->telnet_send(telnet_, &c, 1);
  }

 private:
  // Where libtelnet's events go during one call into it.
  class Sink {
   public:
    Sink(TelnetCodec& codec, std::deque<uint8_t>* data, std::string& to_peer) : codec_(codec) {
      codec_.data_ = data;
      codec_.to_peer_ = &to_peer;
    }
    // The outputs belong to the caller of start, decode or encode, so the pointers must not
    // outlive that call.
    ~Sink() {
      codec_.data_ = nullptr;
      codec_.to_peer_ = nullptr;
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

   private:
    TelnetCodec& codec_;
  };

  static void on_event(telnet_t* /*telnet*/, telnet_event_t* event, void* user) {
    static_cast<TelnetCodec*>(user)->handle(*event);
  }

  void handle(const telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_SEND:
        if (to_peer_ != nullptr) to_peer_->append(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_DATA:
        for (std::size_t i = 0; i < event.data.size; ++i) {
          take(static_cast<uint8_t>(event.data.buffer[i]));
        }
        break;
      case TELNET_EV_DO:
        // The peer's DO lets the door send binary; a CR sent from then on owes no NUL.
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = true;
        break;
      case TELNET_EV_DONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = false;
        break;
      default:
        break;  // other commands (AYT, BREAK, subnegotiations) mean nothing to the door
    }
  }

  void take(uint8_t byte) {
    // after_cr_ lasts across calls to decode, so a CR ending one read still pairs with a LF
    // opening the next. Only the one byte after it is dropped: 0D 0A 0A gives 0D 0A.
    const bool after_cr = after_cr_;
    after_cr_ = byte == kCr;
    if (after_cr && (byte == kNul || byte == kLf)) return;
    if (data_ != nullptr) data_->push_back(byte);
  }

  // Must stay declared above telnet_: members are initialised in this order, and the constructor
  // calls telnet_init through lib_.
  std::unique_ptr<const TelnetLibrary> lib_;
  telnet_t* telnet_;
  std::deque<uint8_t>* data_ = nullptr;
  std::string* to_peer_ = nullptr;
  bool binary_out_ = false;
  bool cr_owes_nul_ = false;
  bool after_cr_ = false;
};
#endif

}  // namespace

std::unique_ptr<LineCodec> make_raw_codec() {
  return std::make_unique<RawCodec>();
}
std::unique_ptr<LineCodec> make_telnet_codec() {
#if defined(NATTERBY_NO_TELNET)
  throw std::runtime_error(
      "this build has no telnet (libtelnet's source could not be had when it was built); "
      "a raw line serves a caller whose BBS speaks telnet for the door");
#else
  return std::make_unique<TelnetCodec>();
#endif
}

}  // namespace machine::host
