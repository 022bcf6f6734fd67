#pragma once
// A thread of its own for password hashes, so the event loop never waits on one. Its queue is
// short: a job beyond it is refused at once (the login is answered 503), so a flood of logins
// costs a bounded amount of memory and of time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace web {

class HashWorker {
 public:
  static constexpr std::size_t kQueueLength = 4;

  HashWorker();
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Runs job on the worker thread, after those before it; false when the queue is full. The
  // job hands its result back to the loop itself.
  bool submit(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace web
