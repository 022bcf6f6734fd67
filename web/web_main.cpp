// natterby-web: the sysop's console in a browser, and its account commands.

#include <malloc.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "sysop/alert_sender.h"
#include "web/accounts.h"
#include "web/audit_log.h"
#include "web/console_server.h"
#include "web/door_trust.h"
#include "web/http_server.h"
#include "web/qr_text.h"
#include "web/secrets.h"
#include "web/web_options.h"

namespace {

// Goes to standard output for --help and to standard error after a usage error. The limits and
// counts in it repeat values from the code, such as the 12 to 128 characters of set_password and
// the ten codes of enrol_totp, so they have to change together.
constexpr const char* kUsage =
    "Usage: natterby-web [--listen ADDRESS:PORT | --listen [IPV6]:PORT | --listen unix:/PATH]\n"
    "                    [--cert FILE --key FILE] [--behind-proxy] [--public-url https://...]\n"
    "       natterby-web passwd NAME | totp NAME | unlock NAME | --help | --version\n"
    "\n"
    "The sysop's console in a browser: the overview of every door, a node's screen and keys,\n"
    "answering a page. It listens on 127.0.0.1:8437 unless told otherwise. On any address but\n"
    "loopback it needs its own TLS (--cert, --key, --public-url), or it listens on loopback or\n"
    "a Unix socket behind a proxy that serves HTTPS (--behind-proxy --public-url). Reachable\n"
    "from another machine, every login needs a TOTP code or a backup code too.\n"
    "\n"
    "  passwd NAME   sets NAME's password (from the terminal, or one line of standard input);\n"
    "                12 to 128 characters. Ends NAME's sessions.\n"
    "  totp NAME     enrols a new TOTP secret for NAME: prints the otpauth:// URI on the first\n"
    "                line and ten single-use backup codes after it. Ends NAME's sessions.\n"
    "  unlock NAME   clears the failed-login limits on NAME in the running server.\n"
    "  --version     the version.\n"
    "\n"
    "Settings: NATTERBY_WEB_USERS (the accounts file, default\n"
    "$XDG_CONFIG_HOME/natterby/web-users), NATTERBY_WEB_LOG (the audit log), NATTERBY_WEB_SHELL\n"
    "(on: F3 from a browser starts the shell; off by default), NATTERBY_SYSOP_DIR (the doors).\n"
    "SIGHUP reads the certificate and key again.\n";

// Keeps unset apart from set but empty: the first is nullopt, the second an empty string, so a
// value_or default applies only to the first.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// End of input closes a line just as a newline does, so empty input gives an empty string, not
// nullopt.
std::optional<std::string> read_line(std::FILE* in) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
    line += static_cast<char>(c);
    // nullopt means the line was too long. The rest of it stays unread in the stream, so a caller
    // should give up rather than read on.
    if (line.size() > 4096) return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Prompts on standard error and turns echo off while the line is typed. When standard input is not
// a terminal, tcgetattr fails and the line is read without touching any settings.
std::optional<std::string> read_hidden(const char* prompt) {
  std::fputs(prompt, stderr);
  termios saved{};
  const bool tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  auto line = read_line(stdin);
  // Restored whether or not the line was accepted, or the shell would be left without echo.
  // TCSAFLUSH also throws away input not yet read, such as the tail of a line that was too long.
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The Enter that ended the line was not echoed, so the cursor is still behind the prompt.
  std::fputs("\n", stderr);
  return line;
}

// Asks twice at a terminal, where a typing error cannot be seen, but reads a single line from a
// pipe or file. Returns the exit status: 1 when the password is refused, with the accounts
// untouched.
int set_password(const std::string& path, const std::string& name) {
  std::optional<std::string> password;
  if (::isatty(STDIN_FILENO) != 0) {
    password = read_hidden("New password: ");
    const auto again = read_hidden("The same again: ");
    // A second entry that was too long is nullopt and counts as different. If the first one was
    // too long, the length check below reports it.
    if (password && again != password) {
      std::fputs("natterby-web: the two differ; nothing changed\n", stderr);
      return 1;
    }
  } else {
    password = read_line(stdin);
  }
  if (!password || characters(*password) < 12 || characters(*password) > 128) {
    std::fputs("natterby-web: a password has 12 to 128 characters; nothing changed\n", stderr);
    return 1;
  }
  // Hashed before update_accounts is called, so a failure to hash throws while the file is still
  // as it was.
  const std::string hash = web::hash_password(*password);
  web::update_accounts(path, [&](web::AccountsFile& f) {
    web::Account* a = f.find(name);
    if (a == nullptr) {
      f.accounts.push_back(web::Account{});
      // The pointer is taken after push_back, which may move the accounts already in the vector.
      // An account that existed keeps its other fields, and only its hash is replaced.
      a = &f.accounts.back();
      a->name = name;
    }
    a->password_hash = hash;
    return true;
  });
  std::fprintf(stderr, "natterby-web: the password of %s is set (%s)\n", name.c_str(),
               path.c_str());
  return 0;
}

// Replaces the TOTP secret and the whole set of backup codes of an existing account. The file
// receives the salted hashes of the codes; their plain text is only printed, so it cannot be shown
// again later.
int enrol_totp(const std::string& path, const std::string& name) {
  // 20 bytes are 160 bits, which makes exactly 32 base32 characters with no bits left over.
  const std::string secret = web::base32_encode(web::random_bytes(20));
  const auto codes = web::make_backup_codes(10);
  bool found = false;
  web::update_accounts(path, [&](web::AccountsFile& f) {
    web::Account* a = f.find(name);
    if (a == nullptr) return false;
    found = true;
    a->totp_secret = secret;
    // The last used step belonged to the old secret. Kept, it could refuse the first code of the
    // new one if both fall in the same 30 seconds.
    a->totp_last_step = 0;
    a->backup_codes.clear();
    for (const auto& c : codes) a->backup_codes.push_back(c.stored);
    return true;
  });
  // Checked before anything is printed, so standard output stays empty when no secret was stored.
  if (!found) {
    std::fprintf(stderr, "natterby-web: no account %s; set its password first (passwd %s)\n",
                 name.c_str(), name.c_str());
    return 1;
  }
  // The algorithm, digits and period must agree with totp_code and kTotpStepSeconds, or the app
  // shows codes that do not match. The name is put in unescaped, which works because main has
  // already checked it against the account name rules.
  const std::string uri = "otpauth://totp/Natterby:" + name + "?secret=" + secret +
                          "&issuer=Natterby&algorithm=SHA1&digits=6&period=30";
  std::printf("%s\n", uri.c_str());
  for (const auto& c : codes) std::printf("%s\n", c.code.c_str());
  // Flushed so that the URI and the codes come out ahead of the drawing when both streams go to
  // the same place.
  std::fflush(stdout);
  // The drawing and the advice go to standard error, and only to a terminal, so a script reading
  // standard output gets the URI and ten codes and nothing else. If no QR code can be made, the
  // URI is still there to type in.
  if (::isatty(STDERR_FILENO) != 0) {
    if (const auto qr = web::qr_text(uri)) {
      std::fprintf(stderr, "\nScan this with the authenticator app:\n\n%s\n", qr->c_str());
    }
    std::fputs("Keep the ten backup codes somewhere safe: each logs in once without the app.\n",
               stderr);
  }
  return 0;
}

// The failure counts live in the memory of the server, another process, so this command only
// changes the accounts file.
int unlock(const std::string& path, const std::string& name) {
  bool found = false;
  web::update_accounts(path, [&](web::AccountsFile& f) {
    web::Account* a = f.find(name);
    if (a == nullptr) return false;
    found = true;
    // A counter rather than a flag: each unlock leaves a new value, and nobody has to reset it.
    ++a->unlocks;
    return true;
  });
  if (!found) {
    std::fprintf(stderr, "natterby-web: no account %s\n", name.c_str());
    return 1;
  }
  std::fprintf(stderr, "natterby-web: the login limits on %s are cleared\n", name.c_str());
  return 0;
}

// Sets the server up and runs it on this one thread until a stop signal. Bad options or a failed
// start leave by an exception, which main turns into a message and an exit status.
int serve(const std::vector<std::string>& args) {
  web::ServerOptions options = web::parse_server_options(args, env);
  // A password hash takes 19 MiB: mapped for it and given back after, never kept in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The accounts file is checked before anything listens.
  (void)web::load_accounts(options.accounts_file);
  // The order of these locals matters: the console is given the log and the server is given the
  // console, and they are destroyed in reverse, so each outlives what was built on it.
  web::AuditLog log(options.log_file);
  boost::asio::io_context io(1);
  auto trust = web::door_trust([](const std::string& n) { return env(n.c_str()); });
  web::ConsoleServer console(io, options, log, std::move(trust));
  web::HttpServer server(io, console);
  boost::asio::signal_set stop(io, SIGINT, SIGTERM);
  // Stopping the context makes io.run() below return without waiting for work still pending, and
  // the program ends with status 0.
  stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
  boost::asio::signal_set hangup(io, SIGHUP);
  // An async_wait answers one signal only, so the handler calls this function again to wait for
  // the next. It is a named std::function because a lambda cannot refer to itself, and as a local
  // it lives until io.run() has returned.
  std::function<void()> on_hangup = [&] {
    hangup.async_wait([&](boost::system::error_code ec, int) {
      // An error means the wait was cancelled, so no new one is started.
      if (ec) return;
      std::string error;
      if (server.reload(error)) {
        std::fputs("natterby-web: certificate and key read again\n", stderr);
      } else {
        std::fprintf(stderr, "natterby-web: %s (the old certificate stays)\n", error.c_str());
      }
      // Reached after a failed reload too, so the files can be corrected and the signal sent
      // again.
      on_hangup();
    });
  };
  on_hangup();
  const std::string scheme = options.tls() ? "https://" : "http://";
  // The temporary string behind the last c_str() lives until the whole call is done, so the
  // pointer is valid while printing.
  std::fprintf(stderr, "natterby-web: listening on %s%s%s\n",
               options.listen.unix_socket ? "" : scheme.c_str(), options.listen.text().c_str(),
               options.behind_proxy ? (" behind a proxy for " + options.public_url).c_str() : "");
  io.run();
  return 0;
}

}  // namespace

// Tells the modes apart by the first argument; anything that is not a known command is handed to
// serve as server options.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The watcher's alerts are sent by this program started again (sysop/alert_sender.h).
  if (args.size() == 1 && args[0] == sysop::kSendingMode) return sysop::run_sending_process();
  ::signal(SIGPIPE, SIG_IGN);
  // Exit status 2 stands for wrong usage, here and in the name check below; 1 stands for any other
  // failure. Only a UsageError prints the whole usage text after its message.
  try {
    if (!args.empty() && args[0] == "--version") {
      // The two are joined as adjacent literals, so NATTERBY_VERSION has to be defined as a quoted
      // string.
      std::puts("natterby-web " NATTERBY_VERSION);
      return 0;
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!args.empty() && (args[0] == "passwd" || args[0] == "totp" || args[0] == "unlock")) {
      // The name is checked before any command sees it; enrol_totp relies on this when it builds
      // its URI.
      if (args.size() != 2 || !web::valid_account_name(args[1])) {
        std::fprintf(stderr,
                     "natterby-web: %s needs one account name (letters, digits, . _ -, at most "
                     "32)\n",
                     args[0].c_str());
        return 2;
      }
      const std::string path = web::default_accounts_path(env);
      if (args[0] == "passwd") return set_password(path, args[1]);
      if (args[0] == "totp") return enrol_totp(path, args[1]);
      return unlock(path, args[1]);
    }
    // The word serve is optional. It is removed because parse_server_options rejects arguments it
    // does not know.
    if (!args.empty() && args[0] == "serve") args.erase(args.begin());
    return serve(args);
  } catch (const web::UsageError& e) {
    std::fprintf(stderr, "natterby-web: %s\n\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-web: %s\n", e.what());
    return 1;
  }
}
