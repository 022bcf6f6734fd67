/*
 * Door status events drive the log. The first event in a chat phase, or the first finished chat
 * line, creates the file and writes the header; chat lines, that first one included, are then
 * converted to UTF-8 and appended. A failure to create or write closes the file, is reported once
 * and turns later appends into no-ops.
 */
#include "machine/host/chat_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "machine/host/cp437.h"

namespace machine::host {
namespace {

// Calls on the same node in the same second get -2, -3 ... after the name.
constexpr int kNameTries = 100;

std::string two(int n) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%02d", n % 100);
  return text;
}

std::string date_of(const CivilTime& t) {
  return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day);
}

std::string time_of(const CivilTime& t) {
  return two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

bool in_chat(DoorPhase phase) {
  return phase == DoorPhase::LineChat || phase == DoorPhase::SplitChat;
}

}  // namespace

std::string chat_log_text(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) cp437::append_utf8(out, cp437::to_unicode(static_cast<uint8_t>(c)));
  return out;
}

ChatLog::ChatLog(std::string folder, std::function<void(const std::string&)> report)
    : folder_(std::move(folder)), report_(std::move(report)) {}

void ChatLog::door_status_changed(const DoorStatus& status, DoorEvent event) {
  // A finished line starts the log even when the phase is no longer a chat, so the header always
  // precedes it.
  if (!started_ && (in_chat(status.phase) || event == DoorEvent::ChatLine)) Start(status);
  if (event != DoorEvent::ChatLine) return;
  const char* side = status.chat_side == ChatSide::Sysop ? "sysop" : "caller";
  Append(time_of(status.at) + " " + side + ": " + chat_log_text(status.chat_line) + "\n");
}

void ChatLog::Start(const DoorStatus& status) {
  // Set before the file is tried, so a failed creation is not attempted again at the next event.
  started_ = true;
  const CivilTime& t = status.at;
  const std::string stem = folder_ + "/chat-" + std::to_string(t.year) + two(t.month) + two(t.day) +
                           "-" + two(t.hour) + two(t.minute) + two(t.second) + "-node" +
                           std::to_string(status.node);
  int error = 0;
  for (int i = 1; i <= kNameTries && !file_.valid(); ++i) {
    path_ = stem + (i == 1 ? "" : "-" + std::to_string(i)) + ".txt";
    // A new file only, never through a link someone left in the folder.
    file_ = create_private_file(path_, &error);
    // Only a taken name is worth another number; an error such as a missing folder would meet
    // every name alike.
    if (!file_.valid() && error != EEXIST) break;
  }
  if (!file_.valid()) return Fail("cannot create " + path_, error);
  // A field the door left empty (no reason for a chat straight from /AUTO) ends at its label.
  const auto field = [](std::string label, const std::string& text) {
    if (text.empty()) return label + "\n";
    // Pads the label to eight columns so the values line up: "User:" gains three spaces, "Reason:"
    // one.
    label.resize(8, ' ');
    return label + chat_log_text(text) + "\n";
  };
  Append("Chat on node " + std::to_string(status.node) + ", " + date_of(t) + " " + time_of(t) +
         "\n" + field("User:", status.user_name) + field("Alias:", status.alias) +
         field("Reason:", status.page_reason) + "\n");
}

void ChatLog::Append(const std::string& utf8) {
  if (failed_ || !file_.valid()) return;
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  // Cleared so that a short write which sets no error is reported as ENOSPC, not as some earlier
  // call's error.
  errno = 0;
  const auto written = write_file(file_, bytes);
  if (!written || *written != bytes.size()) {
    Fail("cannot write " + path_, errno != 0 ? errno : ENOSPC);
  }
}

void ChatLog::Fail(const std::string& what, int error) {
  if (failed_) return;
  failed_ = true;
  // Closes the file; what was written before the failure stays in it.
  file_.reset();
  if (report_) {
    report_("NATTERBY_CHAT_LOG: " + what + ": " + std::strerror(error) +
            "; the chat goes on without a log");
  }
}

}  // namespace machine::host
