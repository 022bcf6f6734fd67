/*
 * Turns the news of one page into what a target is sent. job_for picks the form by the target's
 * kind: the services with their own JSON and the mail take their wording from news_title and
 * news_text, while a webhook gets the document webhook_body makes. Nothing is sent or signed by
 * job_for; a webhook's secret goes along in the job for the sender. No state is kept between
 * calls.
 */
#include "sysop/alert_messages.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace sysop {
namespace {

// Gives UTC to the second: 0 becomes 1970-01-01T00:00:00Z, whose 20 characters and ending zero fit
// in buf.
std::string iso_utc(int64_t t) {
  const auto secs = static_cast<std::time_t>(t);
  std::tm tm{};
  (void)::gmtime_r(&secs, &tm);
  std::array<char, 32> buf{};
  (void)std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf.data();
}

std::string local_clock(int64_t t) {
  const auto secs = static_cast<std::time_t>(t);
  std::tm tm{};
  (void)::localtime_r(&secs, &tm);
  std::array<char, 16> buf{};
  (void)std::strftime(buf.data(), buf.size(), "%H:%M", &tm);
  return buf.data();
}

// User Ann with alias Zed gives "Ann (Zed)"; an alias equal to the user is left out, and an empty
// user with alias Zed gives "A caller (Zed)".
std::string who(const PageNews& n) {
  std::string w = n.user.empty() ? std::string("A caller") : n.user;
  if (!n.alias.empty() && n.alias != n.user) w += " (" + n.alias + ")";
  return w;
}

std::string dump(const nlohmann::json& j) {
  // Bytes that are not valid UTF-8 become the replacement character; the library's default handler
  // would throw instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* event_name(PageNews::Kind kind) {
  switch (kind) {
    case PageNews::Kind::Page:
      return "page";
    case PageNews::Kind::Missed:
      return "missed_page";
    case PageNews::Kind::Test:
      return "test";
  }
  return "page";
}

}  // namespace

std::string node_link(const std::string& public_url, int node) {
  if (public_url.empty()) return "";
  return public_url + "/?node=" + std::to_string(node);
}

std::string news_title(const PageNews& n) {
  switch (n.kind) {
    case PageNews::Kind::Test:
      return "Natterby: a test alert";
    case PageNews::Kind::Missed:
      return "Missed page on node " + std::to_string(n.node);
    case PageNews::Kind::Page:
      break;
  }
  return "Node " + std::to_string(n.node) + " pages the sysop";
}

std::string news_text(const PageNews& n) {
  switch (n.kind) {
    case PageNews::Kind::Test:
      return "This is how a page will reach you.";
    case PageNews::Kind::Missed: {
      std::string how = machine::page_outcome_key(n.outcome);
      // The key's underscores become spaces for a human reader; webhook_body sends the same key
      // unchanged, for programs to compare.
      for (char& c : how) {
        if (c == '_') c = ' ';
      }
      return who(n) + " paged at " + local_clock(n.start) + " (" + how + "): " + n.reason;
    }
    case PageNews::Kind::Page:
      break;
  }
  return who(n) + ": " + n.reason;
}

std::string webhook_body(const PageNews& n) {
  nlohmann::json j{{"version", kAlertVersion},
                   {"event", event_name(n.kind)},
                   {"node", n.node},
                   {"user", n.user},
                   {"alias", n.alias},
                   {"reason", n.reason},
                   {"time", iso_utc(n.start)},
                   {"start", n.start},
                   {"link", n.link.empty() ? nlohmann::json(nullptr) : nlohmann::json(n.link)}};
  // Present for a missed page alone, whereas link is in each document and null when there is none.
  if (n.kind == PageNews::Kind::Missed) j["outcome"] = machine::page_outcome_key(n.outcome);
  return dump(j);
}

std::string hmac_sha256_hex(const std::string& secret, const std::string& body) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  (void)HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac.data(), &len);
  std::string hex;
  // Two digits a byte with the leading zero kept, 0x0a giving "0a", so SHA-256's 32 bytes give 64
  // characters.
  for (unsigned int i = 0; i < len; ++i) {
    std::array<char, 3> two{};
    (void)std::snprintf(two.data(), two.size(), "%02x", mac.at(i));
    hex += two.data();
  }
  return hex;
}

AlertJob job_for(const AlertConfig& config, const AlertTarget& t, const PageNews& n) {
  AlertJob job;
  job.target = t.name;
  job.page = n.page;
  const std::string json_type = "Content-Type: application/json";
  switch (t.kind) {
    case TargetKind::Ntfy: {
      nlohmann::json j{{"topic", t.topic}, {"title", news_title(n)}, {"message", news_text(n)}};
      if (t.priority != 0) j["priority"] = t.priority;
      if (!t.tags.empty()) {
        nlohmann::json tags = nlohmann::json::array();
        std::size_t from = 0;
        // Empty pieces are skipped: "a,,b" gives a and b. After the last comma min() takes the end
        // of the text as the cut, and from then passes size(), which ends the loop.
        while (from <= t.tags.size()) {
          const std::size_t comma = std::min(t.tags.find(',', from), t.tags.size());
          if (comma > from) tags.push_back(t.tags.substr(from, comma - from));
          from = comma + 1;
        }
        j["tags"] = tags;
      }
      if (!n.link.empty()) j["click"] = n.link;
      HttpRequest r{t.url, {json_type}, dump(j), {}};
      if (!t.token.empty()) r.headers.push_back("Authorization: Bearer " + t.token);
      job.what = std::move(r);
      break;
    }
    case TargetKind::Webhook: {
      job.what = HttpRequest{
          t.url, {json_type}, webhook_body(n), RequestSealing{t.secret, {}, {}, {}, {}}};
      break;
    }
    case TargetKind::Gotify: {
      // Trailing slashes go first, so that adding /message below does not give a double slash.
      std::string url = t.url;
      while (!url.empty() && url.back() == '/') url.pop_back();
      // A target without a priority (0) is sent with 8.
      const nlohmann::json j{{"title", news_title(n)},
                             {"message", news_text(n) + (n.link.empty() ? "" : "\n" + n.link)},
                             {"priority", t.priority != 0 ? t.priority : 8}};
      job.what =
          HttpRequest{url + "/message", {json_type, "X-Gotify-Key: " + t.token}, dump(j), {}};
      break;
    }
    case TargetKind::Discord: {
      // The caller's text never mentions anyone.
      const nlohmann::json j{{"content", "**" + news_title(n) + "**\n" + news_text(n) +
                                             (n.link.empty() ? "" : "\n" + n.link)},
                             {"allowed_mentions", {{"parse", nlohmann::json::array()}}}};
      job.what = HttpRequest{t.url, {json_type}, dump(j), {}};
      break;
    }
    case TargetKind::Mail: {
      MailMessage m;
      // -i keeps a line with a lone dot from ending the mail early, and -- keeps an address that
      // begins with a dash from being read as an option.
      m.argv = {config.sendmail, "-i", "--", t.to};
      std::string text = "To: " + t.to + "\n";
      if (!t.from.empty()) text += "From: " + t.from + "\n";
      // The title is made of fixed words and the node number, so the caller's text stays out of
      // the headers and comes after the blank line.
      text += "Subject: " + (t.subject.empty() ? news_title(n) : t.subject) + "\n";
      text +=
          "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
          "Content-Transfer-Encoding: 8bit\n\n";
      text += news_title(n) + "\n\n" + news_text(n) + "\n";
      if (!n.link.empty()) text += "\n" + n.link + "\n";
      m.text = std::move(text);
      job.what = std::move(m);
      break;
    }
    // Leaves job.what as the variant's first alternative, an HttpRequest with an empty url, so
    // this job is not one to send as it stands.
    case TargetKind::WebPush:
      break;
  }
  return job;
}

}  // namespace sysop
