#pragma once
// The sending itself, in the alerts' sending process (sysop/alert_sender.h starts it): HTTP
// requests through libcurl (one multi handle for all), mail through the system's sendmail.
// Each job is tried with a time-out and tried again with a growing pause until it gets
// through, its page ends, or the give-up time has passed; every failed try is logged with the
// target's name, and no target waits for another.

#include <cstdint>
#include <functional>
#include <memory>

#include "sysop/alert_sender.h"

namespace sysop {

struct CurlLibrary;

class SendLoop {
 public:
  // done: the job has got through, been given up, or its page has ended.
  SendLoop(const CurlLibrary& curl, AlertSender::Options options,
           std::function<void(uint64_t id)> done);
  ~SendLoop();
  SendLoop(const SendLoop&) = delete;
  SendLoop& operator=(const SendLoop&) = delete;

  void add(uint64_t id, AlertJob job);
  void page_ended(uint64_t page);
  // Waits until a try is due or ends, at most a second, or until fd can be read (true); then
  // does what is due.
  bool step(int fd);

  // One try of one job, waited for (--test-alert).
  static TryResult try_once(const CurlLibrary& curl, const AlertSender::Options& options,
                            const AlertJob& job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sysop
