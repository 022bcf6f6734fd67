/*
 * Accepts connections over TCP, TLS or a Unix socket and carries each through HTTP requests and,
 * where asked, on to a WebSocket. The accept loops count a connection with the console and hand it
 * to an HttpConnection, which reads a request, passes it on, writes the response and reads again.
 * An admitted upgrade on /ws moves the stream into a WebSocketTab, which feeds text messages to
 * the console and queues what goes out. Pending socket handlers hold shared pointers, so an object
 * lives while such work is outstanding, and close_now ends that work. There are no locks or
 * strands here: handlers must not run concurrently.
 */
#include "web/http_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <type_traits>

#include "web/http_text.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using namespace std::chrono_literals;

namespace {

// What one connection may hold and how long it may take.
constexpr auto kFirstRequestTime = 10s;  // TLS handshake and the first request's headers
// Armed after a response is written and cancelled in on_read, so it covers the wait and the
// reading of the whole next request.
constexpr auto kIdleTime = 30s;          // a kept-alive connection's next request
constexpr auto kWriteTime = 15s;
// Headers or a body past their limit are answered with 413 and the connection is closed.
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kBodyLimit = 8192;
constexpr std::size_t kWebSocketMessage = 16384;
// 1 << 20 is 1,048,576 bytes of message data waiting for one browser.
constexpr std::size_t kWebSocketQueue = 1U << 20;
// Close codes of our own (docs/web-console.md).
constexpr uint16_t kCloseSessionEnded = 4001;
constexpr uint16_t kCloseTooSlow = 4008;

using SslStream = ssl::stream<tcp::socket>;
// Lets start() choose at compile time: a TLS stream needs a handshake first, the plain TCP and
// Unix ones do not.
template <class S>
constexpr bool kIsTls = std::is_same_v<S, SslStream>;

// Closes the socket beneath any TLS or WebSocket layer without a farewell on either. Operations
// still pending then complete with an error, and their handlers let go of the connection. Errors
// are ignored, so a second call on a closed socket does no harm.
template <class S>
void close_now(S& stream) {
  boost::system::error_code ignored;
  auto& socket = beast::get_lowest_layer(stream);
  socket.shutdown(asio::socket_base::shutdown_both, ignored);
  socket.close(ignored);
}

// A connection's place in the server's count, given back when the last user of it goes.
class ConnectionSlot {
 public:
  ConnectionSlot(ConsoleServer& console, std::string address)
      : console_(console), address_(std::move(address)) {}
  // Pairs with the take_connection that the accept loop made before it built the slot; a slot
  // without that call would give back a place never taken.
  ~ConnectionSlot() { console_.give_connection(address_); }
  // A copy would give the same place back twice, so owners share one slot through a shared_ptr.
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  // Used by the destructor, so the console must outlive every connection.
  ConsoleServer& console_;
  std::string address_;
};

// One browser tab's WebSocket. open_ is true from the accepted handshake until forget(), and only
// in that time does the tab send or pass on messages. The console learns of it once through
// tab_opened and once through tab_closed.
template <class Stream>
class WebSocketTab : public Tab, public std::enable_shared_from_this<WebSocketTab<Stream>> {
 public:
  WebSocketTab(Stream stream, ConsoleServer& console, std::shared_ptr<ConnectionSlot> slot,
               ClientInfo client)
      : ws_(std::move(stream)),
        console_(console),
        slot_(std::move(slot)),
        client_(std::move(client)),
        kill_(ws_.get_executor()) {}
  // Tells the console if no handler has yet done so, since the console was given a raw pointer to
  // this tab.
  ~WebSocketTab() override { forget(); }
  WebSocketTab(const WebSocketTab&) = delete;
  WebSocketTab& operator=(const WebSocketTab&) = delete;

  // Must be called on a tab already owned by a shared_ptr, because the handlers take
  // shared_from_this().
  void run(Request request, ConsoleServer::Admission admission) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 10s;
    t.idle_timeout = 60s;  // pinged halfway; a browser that answers nothing is dropped
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // A longer message fails the read, which ends the tab.
    ws_.read_message_max(kWebSocketMessage);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(beast::http::field::server, "natterby-web"); }));
    // Shared with the handler so that the request outlives the asynchronous accept.
    auto request_copy = std::make_shared<Request>(std::move(request));
    ws_.async_accept(*request_copy, [self = this->shared_from_this(), request_copy,
                                     admission = std::move(admission)](beast::error_code ec) {
      // open_ is still false here, so the console hears nothing of the tab, and it goes when this
      // handler releases it.
      if (ec) return;
      // Set before tab_opened, so that the console can send from inside that call; push drops data
      // while open_ is false.
      self->open_ = true;
      self->console_.tab_opened(self.get(), admission, self->client_);
      self->read();
    });
  }

  void send_text(std::string text) override { push(true, std::move(text)); }
  void send_binary(std::string bytes) override { push(false, std::move(bytes)); }
  [[nodiscard]] std::size_t queued() const override { return queued_; }

  // Ends the tab from the console's side with a close frame. A second call, or one before the
  // handshake is done, does nothing.
  void end(std::string_view why) override {
    if (!open_) return;
    // Comes first: it clears open_, so later sends are dropped and no more messages reach the
    // console while the closing runs.
    forget();
    // A close frame holds at most 125 bytes, two of them the code, so a reason cut to 120 fits
    // within the 123 left.
    close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(kCloseSessionEnded),
                                            std::string(why).substr(0, 120));
    queue_.clear();
    queued_ = 0;
    // With a write in flight the close waits for it: its completion handler finds open_ false and
    // a reason set, and starts the close.
    if (!writing_) start_close();
    // A browser that does not answer the close frame is cut off after three seconds. The wait also
    // keeps the tab, and so its connection slot, until the timer fires.
    kill_.expires_after(3s);
    kill_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) close_now(self->ws_.next_layer());
    });
  }

 private:
  // Several paths can end a tab: a read or write error, end(), a full queue, the destructor. The
  // check on open_ makes tab_closed run once whichever come.
  void forget() {
    if (!open_) return;
    // Cleared before the call, so that a send or another forget() made from within tab_closed
    // finds the tab shut.
    open_ = false;
    console_.tab_closed(this);
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->forget();
        return;
      }
      // Binary messages are dropped, and so is text that arrives after the tab has ended.
      if (self->open_ && self->ws_.got_text()) {
        self->console_.tab_message(self.get(), beast::buffers_to_string(self->buffer_.data()));
      }
      // async_read appends to the buffer, so without this the next message would arrive with this
      // one in front of it.
      self->buffer_.consume(self->buffer_.size());
      // Reading goes on after end() too, until an error stops it.
      self->read();
    });
  }

  void push(bool text, std::string data) {
    if (!open_) return;
    // queued_ counts the message being written as well. With 1,048,000 bytes queued, 500 more fit
    // (1,048,500), but 1,000 make 1,049,000 and the tab is dropped.
    if (queued_ + data.size() > kWebSocketQueue) {
      // A browser that does not read is let go; the doors never wait for it.
      forget();
      close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(kCloseTooSlow));
      close_now(ws_.next_layer());
      return;
    }
    queued_ += data.size();
    // Appending to a deque leaves references to its other elements valid, so a write under way on
    // the front message is not disturbed.
    queue_.emplace_back(text, std::move(data));
    // Beast allows one write at a time on a stream. When one is running, its completion handler
    // goes on to the messages queued behind it.
    if (!writing_) write();
  }

  void write() {
    writing_ = true;
    // Sets the frame type for the next message: true sends text, false binary.
    ws_.text(queue_.front().first);
    ws_.async_write(asio::buffer(queue_.front().second),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->forget();
                        close_now(self->ws_.next_layer());
                        return;
                      }
                      if (!self->queue_.empty()) {
                        self->queued_ -= self->queue_.front().second.size();
                        self->queue_.pop_front();
                      }
                      if (!self->open_) {
                        // Only a tab ended on purpose has a reason. After a failed read there is
                        // none, and no close handshake is tried.
                        if (self->close_reason_) self->start_close();
                        return;
                      }
                      if (self->queued_ < ConsoleServer::kTabBacklog / 2) {
                        self->console_.tab_drained(self.get());
                      }
                      if (!self->queue_.empty()) self->write();
                    });
  }

  void start_close() {
    // end() and the write's completion handler can both come here; closing_ keeps a second
    // async_close from starting.
    if (closing_ || !close_reason_) return;
    closing_ = true;
    ws_.async_close(*close_reason_, [self = this->shared_from_this()](beast::error_code) {
      close_now(self->ws_.next_layer());
    });
  }

  websocket::stream<Stream> ws_;
  ConsoleServer& console_;
  std::shared_ptr<ConnectionSlot> slot_;
  ClientInfo client_;
  asio::steady_timer kill_;
  beast::flat_buffer buffer_;
  // Each entry is a message and whether it is text.
  std::deque<std::pair<bool, std::string>> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool open_ = false;
  bool closing_ = false;
  std::optional<websocket::close_reason> close_reason_;
};

// One connection's HTTP side, handling a single request at a time: start, read, on_read, write,
// and back to read. One timer serves as the deadline for whichever step is running.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream stream, ConsoleServer& console, std::shared_ptr<ConnectionSlot> slot,
                 std::string peer, std::shared_ptr<ssl::context> tls)
      : stream_(std::move(stream)),
        console_(console),
        slot_(std::move(slot)),
        peer_(std::move(peer)),
        tls_(std::move(tls)),
        timer_(stream_.get_executor()) {}

  void start() {
    // Armed once for both handshake and first request and cancelled only in on_read, so a slow
    // handshake leaves less time for the request.
    arm(kFirstRequestTime);
    if constexpr (kIsTls<Stream>) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  close_now(self->stream_);
                                  return;
                                }
                                self->read();
                              });
    } else {
      read();
    }
  }

 private:
  // Replaces the deadline in force: expires_after cancels the earlier wait, whose handler then
  // gets an error and returns.
  void arm(std::chrono::steady_clock::duration d) {
    timer_.expires_after(d);
    // Holds only a weak pointer, so a waiting timer does not keep a finished connection alive.
    timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) close_now(self->stream_);
    });
  }

  void read() {
    // A Beast parser takes one message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_read(ec);
                     });
  }

  ClientInfo client_of(const Request& request) const {
    // Without behind_proxy the forwarding headers are ignored, as any client could write them.
    // With it, peer_ still stands when they name no usable address.
    ClientInfo c{peer_};
    if (console_.options().behind_proxy) {
      // Only the proxy reaches this socket: its word on who the client is holds.
      const auto xff = request.find("X-Forwarded-For");
      const auto fwd = request.find(http::field::forwarded);
      if (auto a = forwarded_client(xff == request.end() ? "" : xff->value(),
                                    fwd == request.end() ? "" : fwd->value())) {
        c.address = *a;
      }
    }
    return c;
  }

  void on_read(beast::error_code ec) {
    timer_.cancel();
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::body_limit ||
          ec == http::error::buffer_overflow) {
        return refuse(http::status::payload_too_large, "Too large.");
      }
      // Beast's HTTP errors share one category, so this catches malformed requests of every kind.
      // The two exceptions mean the peer hung up, which leaves nobody to answer; they and socket
      // errors just close.
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return refuse(http::status::bad_request, "Bad request.");
      }
      close_now(stream_);
      return;
    }
    Request request = parser_->release();
    const ClientInfo client = client_of(request);
    if (websocket::is_upgrade(request)) {
      // An optional compared with an optional: an invalid target gives nullopt, which also differs
      // from /ws and gets the 404.
      if (route_of(request.target()) != std::optional<std::string>("/ws")) {
        return write(console_.plain(request, http::status::not_found, "Not found."), true);
      }
      auto admission = console_.admit(request, client);
      // Admission is settled before the handshake, while a refusal can still be sent as an
      // ordinary HTTP response.
      if (admission.refusal) return write(std::move(*admission.refusal), true);
      auto tab =
          std::make_shared<WebSocketTab<Stream>>(std::move(stream_), console_, slot_, client);
      // stream_ has been moved away, so nothing here may use it again; the timer was cancelled
      // above. The tab shares slot_, so the connection stays counted when this object goes.
      tab->run(std::move(request), std::move(admission));
      return;
    }
    // The callback holds the connection until the console answers, which need not be before handle
    // returns.
    console_.handle(request, client,
                    [self = this->shared_from_this()](Response r) { self->write(std::move(r)); });
  }

  void refuse(http::status status, std::string_view text) {
    // No request was parsed, so plain() gets an empty one that carries only the version, 11 for
    // HTTP/1.1.
    Request stand_in;
    stand_in.version(11);
    write(console_.plain(stand_in, status, text), true);
  }

  void write(Response response, bool last = false) {
    if (last) response.keep_alive(false);
    // async_write only refers to the message, so the handler shares ownership until the write is
    // done.
    auto held = std::make_shared<Response>(std::move(response));
    arm(kWriteTime);
    http::async_write(stream_, *held,
                      [self = this->shared_from_this(), held](beast::error_code ec, std::size_t) {
                        self->timer_.cancel();
                        // need_eof is true when the response is not keep-alive, as after last, or
                        // when only closing can mark the end of its body.
                        if (ec || held->need_eof()) {
                          close_now(self->stream_);
                          return;
                        }
                        self->arm(kIdleTime);
                        self->read();
                      });
  }

  Stream stream_;
  ConsoleServer& console_;
  std::shared_ptr<ConnectionSlot> slot_;
  std::string peer_;
  std::shared_ptr<ssl::context> tls_;  // keeps the certificate it started with
  asio::steady_timer timer_;
  // The limit is 8192 + 8192 = 16,384 bytes; the buffer refuses to grow past it.
  beast::flat_buffer buffer_{kHeaderLimit + kBodyLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
};

bool owner_only(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  // Any permission for group or others fails: 0640 & 077 is 040 and is refused, 0600 & 077 is 0
  // and passes.
  if ((st.st_mode & 077) != 0) {
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = path + " has mode " + mode.data() + ": the private key must be its owner's alone " +
          "(chmod 600 " + path + ")";
    return false;
  }
  return true;
}

// Builds a new context and throws a message naming the file at fault, so the caller gets a
// complete context or none.
std::shared_ptr<ssl::context> load_tls(const ServerOptions& o) {
  std::string why;
  if (!owner_only(o.key_file, why)) throw std::runtime_error(why);
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                   ssl::context::single_dh_use);
  try {
    ctx->use_certificate_chain_file(o.cert_file);
  } catch (const std::exception& e) {
    throw std::runtime_error(o.cert_file + ": not a PEM certificate (" + e.what() + ")");
  }
  try {
    ctx->use_private_key_file(o.key_file, ssl::context::pem);
  } catch (const std::exception& e) {
    throw std::runtime_error(o.key_file + ": not a PEM private key (" + e.what() + ")");
  }
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    throw std::runtime_error(o.key_file + " is not the key of " + o.cert_file);
  }
  return ctx;
}

// Removes a Unix socket a killed server left (nobody answers on it).
void remove_stale_socket(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so a link, like a regular file, is left in place and the later
  // bind fails on it.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // Read before close, which may change errno. Only a refused connection counts as stale; if a
  // server answers, its socket stays.
  const bool refused = !live && errno == ECONNREFUSED;
  ::close(fd);
  if (refused) ::unlink(path.c_str());
}

}  // namespace

// The acceptors and the current TLS context. The accept handlers hold a plain this, so Impl must
// outlive the accepting.
struct HttpServer::Impl {
  Impl(asio::io_context& io_in, ConsoleServer& console_in)
      : io(io_in), console(console_in), options(console_in.options()) {}

  void accept_tcp() {
    tcp_->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        beast::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        // The peer may be gone already, so its address cannot be read; such connections are
        // counted together under "?".
        std::string address = ignored ? "?" : peer.address().to_string();
        // When the console gives no place, the socket closes as the handler returns, and accepting
        // goes on.
        if (console.take_connection(address)) {
          socket.set_option(tcp::no_delay(true), ignored);
          auto slot = std::make_shared<ConnectionSlot>(console, address);
          if (tls) {
            std::make_shared<HttpConnection<SslStream>>(SslStream(std::move(socket), *tls), console,
                                                        slot, address, tls)
                ->start();
          } else {
            std::make_shared<HttpConnection<tcp::socket>>(std::move(socket), console, slot, address,
                                                          nullptr)
                ->start();
          }
        }
      } else if (ec == asio::error::operation_aborted) {
        return;
      }
      accept_tcp();
    });
  }

  void accept_unix() {
    unix_->async_accept([this](beast::error_code ec, local::socket socket) {
      // Unix peers have no network address, so all of them share one count under the name "unix".
      if (!ec && console.take_connection("unix")) {
        auto slot = std::make_shared<ConnectionSlot>(console, "unix");
        std::make_shared<HttpConnection<local::socket>>(std::move(socket), console, slot, "unix",
                                                        nullptr)
            ->start();
      } else if (ec == asio::error::operation_aborted) {
        return;
      }
      accept_unix();
    });
  }

  asio::io_context& io;
  ConsoleServer& console;
  const ServerOptions& options;
  std::optional<tcp::acceptor> tcp_;
  std::optional<local::acceptor> unix_;
  std::shared_ptr<ssl::context> tls;
};

HttpServer::HttpServer(asio::io_context& io, ConsoleServer& console)
    : impl_(std::make_unique<Impl>(io, console)) {
  const ServerOptions& o = console.options();
  // Done before listening, so a bad certificate or key stops the start before any port or socket
  // is taken.
  if (o.tls()) impl_->tls = load_tls(o);
  try {
    if (o.listen.unix_socket) {
      remove_stale_socket(o.listen.path);
      impl_->unix_.emplace(io, local::endpoint(o.listen.path));
      ::chmod(o.listen.path.c_str(), 0660);
      impl_->accept_unix();
    } else {
      const tcp::endpoint at(asio::ip::make_address(o.listen.host), o.listen.port);
      impl_->tcp_.emplace(io);
      impl_->tcp_->open(at.protocol());
      // Must come after open and before bind to have effect. It lets a restarted server bind while
      // old connections linger in TIME_WAIT.
      impl_->tcp_->set_option(tcp::acceptor::reuse_address(true));
      // Keeps an IPv6 listener from taking IPv4 connections as well.
      if (at.address().is_v6()) impl_->tcp_->set_option(asio::ip::v6_only(true));
      impl_->tcp_->bind(at);
      impl_->tcp_->listen(asio::socket_base::max_listen_connections);
      impl_->accept_tcp();
    }
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + o.listen.text() + ": " + e.code().message());
  }
}

HttpServer::~HttpServer() {
  // Does not run when the constructor threw, so a failed start does not remove a socket that
  // another server is using.
  if (impl_->unix_) ::unlink(impl_->options.listen.path.c_str());
}

bool HttpServer::reload(std::string& error) {
  if (!impl_->options.tls()) return true;
  try {
    // load_tls throws before the assignment, so a failure leaves the old context in use. Open
    // connections hold their own pointer to the context they began with.
    impl_->tls = load_tls(impl_->options);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

uint16_t HttpServer::port() const {
  // Asks the socket rather than the options, so a configured port 0 gives the one the system
  // chose. A Unix socket gives 0.
  return impl_->tcp_ ? impl_->tcp_->local_endpoint().port() : 0;
}

}  // namespace web
