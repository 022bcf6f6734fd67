// natterby-web's own pieces on their own: what it reads out of requests, its secrets (TOTP
// by RFC 6238's vector, replays, backup codes), the accounts file, the login limits, the
// sessions, the listen rules and the audit log's escaping.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "web/accounts.h"
#include "web/audit_log.h"
#include "web/http_text.h"
#include "web/login_limits.h"
#include "web/secrets.h"
#include "web/sessions.h"
#include "web/web_options.h"

namespace web {
namespace {

using namespace std::chrono_literals;

// Covers the request readers by what they return. A refused text comes back as an empty optional,
// which EXPECT_FALSE sees, and never as a partly read value.
TEST(RequestText, RoutesCookiesFormsForwardedAndOrigins) {
  EXPECT_EQ(route_of("/static/a.js?x=1"), "/static/a.js");
  // Refused in turn: no path, no leading slash, "..", the same dots percent-encoded, an empty
  // first segment, a blank, and a name that begins with a dot.
  for (const char* bad : {"", "static", "/a/../b", "/%2e%2e/x", "//x", "/a b", "/.hidden"}) {
    EXPECT_FALSE(route_of(bad)) << bad;
  }
  EXPECT_EQ(cookie_value("a=1; natterby_session=abc; b=2", "natterby_session"), "abc");
  // The name must match as a whole, so a cookie that merely ends with it is passed over; quotes
  // around the value come off.
  EXPECT_EQ(cookie_value("x_natterby_session=no; natterby_session=\"q\"", "natterby_session"), "q");
  EXPECT_FALSE(cookie_value("natterby_sessionx=1", "natterby_session"));
  // Pieces are split before they are decoded, so %26 and %3D end up inside the password. The empty
  // piece between "&&" is skipped, while "code=" is kept with an empty value.
  const auto form = parse_form("username=ann+lee&password=a%26b%3D&&code=");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->at("username"), "ann lee");
  EXPECT_EQ(form->at("password"), "a&b=");
  EXPECT_EQ(form->at("code"), "");
  EXPECT_FALSE(parse_form("a=%4"));
  EXPECT_FALSE(parse_form("a=%zz"));
  // The second argument caps the number of fields: three against a limit of two.
  EXPECT_FALSE(parse_form("a&b&c", 2));
  // The last address wins, because each proxy appends the peer it saw and whatever stands before
  // that came with the request.
  EXPECT_EQ(forwarded_client("203.0.113.9, 198.51.100.7", ""), "198.51.100.7");
  EXPECT_EQ(forwarded_client("", "for=1.2.3.4, for=\"[2001:DB8::1]:443\";proto=https"),
            "2001:db8::1");
  EXPECT_EQ(forwarded_client(" 10.0.0.1:5555 ", ""), "10.0.0.1");
  EXPECT_FALSE(forwarded_client("unknown", ""));
  EXPECT_FALSE(forwarded_client("", "by=1.2.3.4"));
  // Case and the scheme's default port are dropped so that equal origins compare equal as strings;
  // 8437 is not http's default and stays.
  EXPECT_EQ(normal_origin("HTTPS://Bbs.Example.org:443"), "https://bbs.example.org");
  EXPECT_EQ(normal_origin("http://127.0.0.1:8437"), "http://127.0.0.1:8437");
  EXPECT_FALSE(normal_origin("null"));
  EXPECT_FALSE(normal_origin("https://a/b"));
  EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

TEST(Secrets, TotpFollowsTheRfcAndRefusesReplays) {
  const std::string secret = "12345678901234567890";
  // Integer division gives the 30-second step: 59 / 30 is step 1. The RFC's vectors have eight
  // digits, and these are their last six.
  EXPECT_EQ(totp_code(secret, 59 / 30), "287082");
  EXPECT_EQ(totp_code(secret, 1111111109 / 30), "081804");
  const int64_t now = 1111111109 / 30;
  // The result is the step the code belongs to, not the current one. At now + 1 it is still now,
  // so a caller that stores it as the last step refuses that same code later.
  EXPECT_EQ(totp_accepts(secret, "081804", now, 0), now);
  EXPECT_EQ(totp_accepts(secret, "081804", now + 1, 0), now);  // one step late
  EXPECT_FALSE(totp_accepts(secret, "081804", now + 2, 0));
  EXPECT_FALSE(totp_accepts(secret, "081804", now, now));  // used
  EXPECT_FALSE(totp_accepts(secret, "81804", now, 0));
  EXPECT_EQ(base32_decode(base32_encode(secret)), secret);
  // Written without the "=" padding that base32 may end with.
  EXPECT_EQ(base32_encode("foobar"), "MZXW6YTBOI");
  // The digit 1 is not in the base32 alphabet.
  EXPECT_FALSE(base32_decode("MZ1"));
}

TEST(Secrets, PasswordsAndBackupCodesAreStoredHashed) {
  const std::string hash = hash_password("correct horse battery");
  // The cost parameters are part of the stored text, so a change to them shows here.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_TRUE(verify_password(hash, "correct horse battery"));
  EXPECT_FALSE(verify_password(hash, "correct horse batterY"));
  const auto codes = make_backup_codes(10);
  ASSERT_EQ(codes.size(), 10U);
  EXPECT_EQ(codes[0].code.size(), 10U);
  EXPECT_EQ(codes[0].stored.find(codes[0].code), std::string::npos);
  EXPECT_TRUE(backup_code_matches(codes[3].stored, codes[3].code));
  EXPECT_FALSE(backup_code_matches(codes[3].stored, codes[4].code));
}

TEST(Accounts, TheFileRoundTripsAndNamesTheBadLine) {
  const std::string text =
      "# "
      "comment\nann\t$argon2id$v=19$x\tJBSWY3DP\t42\ts1:h1,s2:h2\t3\nbo\t$argon2id$y\t-\t0\t-\t0\n";
  const AccountsFile f = parse_accounts(text, "users");
  ASSERT_EQ(f.accounts.size(), 2U);
  EXPECT_EQ(f.find("ann")->backup_codes.size(), 2U);
  EXPECT_EQ(f.find("ann")->totp_last_step, 42);
  EXPECT_TRUE(f.find("bo")->totp_secret.empty());
  EXPECT_EQ(parse_accounts(format_accounts(f), "users").accounts.size(), 2U);
  // In turn: a hash that is not argon2id, a blank in the name, a step that is no number, and five
  // fields for six. The comment line put before each one shows that skipped lines are counted too.
  for (const char* bad : {"ann\tplain\t-\t0\t-\t0\n", "a b\t$argon2id$\t-\t0\t-\t0\n",
                          "ann\t$argon2id$\t-\tx\t-\t0\n", "ann\t$argon2id$\t-\t0\t-\n"}) {
    try {
      parse_accounts(std::string("# one\n") + bad, "users");
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("users, line 2"), std::string::npos) << e.what();
    }
  }
}

TEST(LoginLimits, APairIsStoppedAndAnAccountOnlySlowed) {
  LoginLimits l;
  const auto t0 = Clock::time_point{} + 1h;
  // The first four failures only count; the fifth returns true and stops the pair of address and
  // account.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(l.failed("a", "sysop", t0));
  EXPECT_FALSE(l.retry_after("a", "sysop", t0));
  EXPECT_TRUE(l.failed("a", "sysop", t0));
  // The stop lasts 15 minutes: 900 s less the 60 s gone by leaves 840 s. At exactly 15 minutes it
  // is over.
  EXPECT_EQ(l.retry_after("a", "sysop", t0 + 60s), 840s);
  EXPECT_FALSE(l.retry_after("b", "sysop", t0));
  EXPECT_FALSE(l.retry_after("a", "sysop", t0 + 15min));
  // A hundred addresses fail once each, so none of these pairs is stopped, but the account's own
  // delay grows up to its cap.
  for (int i = 0; i < 100; ++i) l.failed("x" + std::to_string(i), "sysop", t0);
  EXPECT_LE(l.delay_for("sysop", t0), LoginLimits::kMaxDelay);
  EXPECT_GT(l.delay_for("sysop", t0), 0ms);
  // Clearing by account name lifts the stops of its pairs as well as its delay.
  l.clear("sysop");
  EXPECT_FALSE(l.retry_after("a", "sysop", t0));
  EXPECT_EQ(l.delay_for("sysop", t0), 0ms);
}

TEST(Sessions, FreshTokensEndByLogoutAccountAndTime) {
  Sessions s;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto [a, sa] = s.start("ann", t0);
  auto [b, sb] = s.start("ann", t0);
  EXPECT_NE(a, b);
  EXPECT_NE(sa.csrf, sb.csrf);
  EXPECT_TRUE(s.find(a, t0 + 11h));
  // A session ends at exactly 12 hours. This late look does not remove it, as end() below still
  // finds it and returns its id.
  EXPECT_FALSE(s.find(a, t0 + 12h));
  EXPECT_EQ(s.end(a), sa.id);
  EXPECT_FALSE(s.find(a, t0));
  // Only the second session is left to end, because the first was ended by its token.
  EXPECT_EQ(s.end_account("ann"), std::vector<uint64_t>{sb.id});
  // Both of ann's sessions are gone, so the size counts bo's alone: three starts beyond the limit
  // leave it at the limit.
  for (std::size_t i = 0; i < Sessions::kPerAccount + 3; ++i) s.start("bo", t0);
  EXPECT_EQ(s.size(), Sessions::kPerAccount);
}

TEST(ServerOptions, WhereItMayListen) {
  // An empty environment, so only the arguments and the defaults decide.
  const Env none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto parse = [&](const std::vector<std::string>& args) {
    return parse_server_options(args, none);
  };
  EXPECT_TRUE(parse({}).listen.loopback());
  EXPECT_FALSE(parse({}).two_factors());
  EXPECT_TRUE(parse({"--listen", "[::1]:9000"}).listen.loopback());
  EXPECT_TRUE(parse({"--behind-proxy", "--public-url", "https://x.org"}).two_factors());
  EXPECT_TRUE(parse({"--listen", "0.0.0.0:443", "--cert", "c", "--key", "k", "--public-url",
                     "https://x.org"})
                  .secure_context());
  // In turn: plain HTTP beyond loopback, a proxy setup listening beyond loopback, a proxy or a
  // certificate without the public URL, a Unix socket, a public URL that is not https, a
  // certificate without its key, port 0, and a host name where an address is needed.
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"--listen", "0.0.0.0:80"},
           {"--listen", "192.0.2.1:80", "--behind-proxy", "--public-url", "https://x.org"},
           {"--behind-proxy"},
           {"--listen", "0.0.0.0:443", "--cert", "c", "--key", "k"},
           {"--listen", "unix:/run/x.sock"},
           {"--public-url", "http://x.org"},
           {"--cert", "c"},
           {"--listen", "127.0.0.1:0"},
           {"--listen", "localhost:80"}}) {
    EXPECT_THROW(parse(refused), UsageError) << refused[0] << " " << refused.back();
  }
  const auto origins = parse({"--listen", "127.0.0.1:9000"}).allowed_origins();
  EXPECT_EQ(origins.front(), "http://127.0.0.1:9000");
}

TEST(AuditLog, FieldsAreEscapedSoNoLineCanBeForged) {
  // A blank is escaped in the account, where it would split the field, but stays in the detail,
  // which comes last. The backslash is escaped too, so a typed "\x0A" cannot be mistaken for an
  // escaped newline. The empty address becomes "-".
  const auto line =
      AuditLog::line(std::chrono::system_clock::time_point{}, "a b", "", "login", "x\n1970 y\\z");
  EXPECT_EQ(line, "1970-01-01T00:00:00Z a\\x20b - login x\\x0A1970 y\\x5Cz\n");
}

}  // namespace
}  // namespace web
