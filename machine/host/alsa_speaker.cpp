#include "machine/host/alsa_speaker.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/host/shared_library.h"
#include "machine/host/tone_stream.h"

namespace machine::host {
namespace {

constexpr unsigned kRateHz = 48000;
constexpr unsigned kBufferMicros = 50'000;
constexpr uint32_t kIdleAfterSamples = kRateHz / 2;
// Changes the thread has not taken yet; beyond this the oldest are dropped (the last, which
// holds the speaker's state now, always stays).
constexpr std::size_t kMaxQueued = 4096;

// alsa-lib reports to stderr, which is the sysop's terminal: a missing card must stay quiet.
void quiet(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
           const char* /*fmt*/, ...) {}

// What the speaker uses of alsa-lib, loaded at the first tone.
struct AlsaLibrary {
  SharedLibrary library{"libasound.so.2"};
  NATTERBY_LIBRARY_FUNCTION(library, snd_lib_error_set_handler);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_open);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_close);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_nonblock);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_set_params);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_get_params);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_prepare);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_writei);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_recover);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_drop);
  NATTERBY_LIBRARY_FUNCTION(library, snd_pcm_drain);
};

struct PcmCloser {
  const AlsaLibrary* alsa = nullptr;
  void operator()(snd_pcm_t* pcm) const { alsa->snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

class AlsaSpeaker final : public SpeakerSink {
 public:
  AlsaSpeaker(std::unique_ptr<const AlsaLibrary> alsa, Pcm pcm, snd_pcm_uframes_t buffer,
              snd_pcm_uframes_t period)
      : alsa_(std::move(alsa)),
        pcm_(std::move(pcm)),
        buffer_(buffer),
        block_(period),
        stream_(kRateHz, static_cast<uint32_t>(buffer + period), kIdleAfterSamples),
        thread_([this] { play(); }) {}

  ~AlsaSpeaker() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  AlsaSpeaker(const AlsaSpeaker&) = delete;
  AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

  void set_tone(Micros at, uint32_t freq_hz) override {
    if (freq_hz == told_hz_) return;
    told_hz_ = freq_hz;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.size() >= kMaxQueued) queue_.pop_front();
      queue_.push_back(Change{at, freq_hz});
    }
    wake_.notify_one();
  }

 private:
  struct Change {
    Micros at;
    uint32_t freq_hz;
  };

  // The thread: sleeps while the stream is idle, else renders a period and writes it.
  void play() {
    bool running = false;
    bool stopping = false;
    while (!stopping) {
      {
        std::unique_lock lock(mutex_);
        if (stream_.idle()) {
          if (running) {
            alsa_->snd_pcm_drop(pcm_.get());
            stream_.rest();
            running = false;
          }
          wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        }
        for (const Change& c : queue_) stream_.add(c.at, c.freq_hz);
        queue_.clear();
        stopping = stopping_;
      }
      if (stopping) break;
      if (!running) {
        if (alsa_->snd_pcm_prepare(pcm_.get()) < 0) return;
        running = true;
        burst_start_ = std::chrono::steady_clock::now();
        burst_first_ = stream_.rendered();
      }
      keep_pace();
      if (!write_block()) return;
    }
    // What is queued still plays, for at most a lead time, then the card empties its buffer.
    const int64_t until =
        stream_.rendered() + 2 * static_cast<int64_t>(block_.size()) + kRateHz / 10;
    while (running && stream_.has_pending() && stream_.rendered() < until) {
      if (!write_block()) return;
    }
    if (running) alsa_->snd_pcm_drain(pcm_.get());
  }

  // A card's writes wait while its buffer is full; a device that takes samples at once (ALSA's
  // null or file devices) would have the thread render as fast as it can. Keep to the clock.
  void keep_pace() {
    const auto elapsed = std::chrono::steady_clock::now() - burst_start_;
    const auto played = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                        kRateHz / 1'000'000;
    const int64_t ahead =
        stream_.rendered() - burst_first_ - played - static_cast<int64_t>(buffer_);
    if (ahead > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(ahead * 1'000'000 / kRateHz));
    }
  }

  bool write_block() {
    stream_.render(block_);
    std::size_t done = 0;
    while (done < block_.size()) {
      const snd_pcm_sframes_t n =
          alsa_->snd_pcm_writei(pcm_.get(), block_.data() + done, block_.size() - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // An underrun or a suspend: start the card again and go on.
      if (alsa_->snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) return false;
    }
    return true;
  }

  std::unique_ptr<const AlsaLibrary> alsa_;  // first: what is left of the card closes before it
  Pcm pcm_;
  snd_pcm_uframes_t buffer_;
  std::vector<int16_t> block_;
  // The thread's alone.
  ToneStream stream_;
  std::chrono::steady_clock::time_point burst_start_{};
  int64_t burst_first_ = 0;
  uint32_t told_hz_ = 0;  // the program's side alone

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Change> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace

std::unique_ptr<SpeakerSink> make_alsa_speaker(const std::string& device) {
  std::unique_ptr<const AlsaLibrary> alsa;
  try {
    alsa = std::make_unique<const AlsaLibrary>();
  } catch (const std::runtime_error&) {
    return nullptr;  // no sound library: as with no card
  }
  alsa->snd_lib_error_set_handler(quiet);
  snd_pcm_t* raw = nullptr;
  // Opened without waiting, so a busy card cannot hold up the start.
  if (alsa->snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return nullptr;
  }
  Pcm pcm(raw, PcmCloser{alsa.get()});
  if (alsa->snd_pcm_nonblock(pcm.get(), 0) < 0) return nullptr;  // the thread's writes may wait
  if (alsa->snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               kRateHz, 1, kBufferMicros) < 0) {
    return nullptr;
  }
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  if (alsa->snd_pcm_get_params(pcm.get(), &buffer, &period) < 0 || period == 0) return nullptr;
  return std::make_unique<AlsaSpeaker>(std::move(alsa), std::move(pcm), buffer, period);
}

}  // namespace machine::host
