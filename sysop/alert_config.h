#pragma once
// The alerts' settings: one small INI file the sysop writes by hand (NATTERBY_ALERTS, else
// $XDG_CONFIG_HOME/natterby/alerts.conf), read with inih. An [alerts] section for what all
// targets share, then one [target NAME] section per target:
//
//   [alerts]
//   public_url = https://bbs.example.org   ; the browser console, for the links to a node
//   ca_file = /etc/natterby/ca.pem         ; trust these certificates too
//   timeout = 5                            ; seconds for one try
//
//   [target phone]
//   type = ntfy        ; ntfy, webhook, gotify, discord, mail or webpush
//   url = https://ntfy.sh
//   topic = my-bbs
//
// Anything the file gets wrong is refused at start with the file, the line and what is wrong.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/settings.h"

namespace sysop {

enum class TargetKind { Ntfy, Webhook, Gotify, Discord, Mail, WebPush };
// What a target is sent: each page as it starts, a short note of each page nobody answered,
// or both.
enum class SendWhat { Pages, Missed, Both };

struct AlertTarget {
  std::string name;
  TargetKind kind = TargetKind::Ntfy;
  int line = 0;  // its section's
  std::string url;
  std::string topic;       // ntfy
  std::string token;       // ntfy (optional), gotify
  std::string secret;      // webhook (optional): the HMAC-SHA256 signature's key
  int priority = 0;        // ntfy 1-5, gotify 0-10; 0: the service's default
  std::string tags;        // ntfy, comma-separated
  std::string to;          // mail
  std::string from;        // mail (optional)
  std::string subject;     // mail (optional)
  bool all_hours = false;  // sent outside the sysop's hours too
  SendWhat send = SendWhat::Pages;
};

struct AlertConfig {
  std::string path;
  std::string public_url;
  std::string ca_file;
  std::string sendmail = "sendmail";
  std::chrono::milliseconds timeout{5000};
  std::vector<AlertTarget> targets;

  [[nodiscard]] const AlertTarget* find(const std::string& name) const;
};

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// NATTERBY_ALERTS, else $XDG_CONFIG_HOME/natterby/alerts.conf, else ~/.config/natterby/...
std::string alert_config_path(const machine::EnvLookup& lookup);

// The file's settings; nullopt when there is no such file. Throws ConfigError
// ("FILE:LINE: what is wrong") for a key it does not know, a bad value or URL, a target that
// lacks what it needs, and a token or secret in a file that group or others may read.
std::optional<AlertConfig> load_alert_config(const std::string& path);

// Why url is not one an alert may go to ("" when it may): https, or http on loopback alone.
std::string url_problem(const std::string& url);

const char* target_kind_name(TargetKind kind);

}  // namespace sysop
