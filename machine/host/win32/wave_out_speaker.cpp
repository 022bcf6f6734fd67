// The sound card on Windows (the wave-out device), behind alsa_speaker.h's factory: the
// speaker's tones laid onto a stream of samples (ToneStream) by a thread that keeps a few
// short buffers queued while the stream sounds, and waits on nothing while it is idle.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/host/alsa_speaker.h"
#include "machine/host/tone_stream.h"
#include "machine/host/win32/win32_handles.h"

namespace machine::host {
namespace {

constexpr unsigned kRateHz = 48000;
constexpr unsigned kBlockSamples = kRateHz / 100;  // 10 ms a buffer
constexpr std::size_t kBuffers = 4;
constexpr uint32_t kIdleAfterSamples = kRateHz / 2;

class WaveOutSpeaker final : public SpeakerSink {
 public:
  WaveOutSpeaker(HWAVEOUT device, win32::UniqueHandle done)
      : device_(device),
        done_(std::move(done)),
        stream_(kRateHz, kBlockSamples * kBuffers, kIdleAfterSamples) {
    for (auto& b : blocks_) b.samples.resize(kBlockSamples);
    thread_ = std::thread([this] { play(); });
  }
  ~WaveOutSpeaker() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    ::SetEvent(done_.get());
    thread_.join();
    ::waveOutReset(device_);
    for (auto& b : blocks_) {
      if (b.prepared) ::waveOutUnprepareHeader(device_, &b.header, sizeof b.header);
    }
    ::waveOutClose(device_);
  }
  WaveOutSpeaker(const WaveOutSpeaker&) = delete;
  WaveOutSpeaker& operator=(const WaveOutSpeaker&) = delete;

  void set_tone(Micros at, uint32_t freq_hz) override {
    {
      const std::lock_guard lock(mutex_);
      stream_.add(at, freq_hz);
    }
    changed_.notify_one();
  }

 private:
  struct Block {
    std::vector<int16_t> samples;
    WAVEHDR header{};
    bool prepared = false;
  };

  void play() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || stream_.has_pending() || !stream_.idle(); });
      if (stopping_) return;
      // Sounding: every block the device has played is filled again.
      for (auto& b : blocks_) {
        if (b.prepared && (b.header.dwFlags & WHDR_DONE) == 0) continue;
        if (b.prepared) ::waveOutUnprepareHeader(device_, &b.header, sizeof b.header);
        stream_.render(b.samples);
        b.header = WAVEHDR{};
        b.header.lpData = reinterpret_cast<LPSTR>(b.samples.data());
        b.header.dwBufferLength = static_cast<DWORD>(b.samples.size() * sizeof(int16_t));
        ::waveOutPrepareHeader(device_, &b.header, sizeof b.header);
        ::waveOutWrite(device_, &b.header, sizeof b.header);
        b.prepared = true;
      }
      if (stream_.idle() && !stream_.has_pending()) {
        stream_.rest();
        continue;
      }
      lock.unlock();
      ::WaitForSingleObject(done_.get(), INFINITE);
      ::ResetEvent(done_.get());
      lock.lock();
    }
  }

  HWAVEOUT device_;
  win32::UniqueHandle done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ToneStream stream_;  // guarded by mutex_
  bool stopping_ = false;
  std::array<Block, kBuffers> blocks_;
  std::thread thread_;
};

}  // namespace

// The device name is the ALSA form's ("default"): Windows has the one wave-out mapper here.
std::unique_ptr<SpeakerSink> make_alsa_speaker(const std::string& /*device*/) {
  win32::UniqueHandle done = win32::make_event();
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kRateHz;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = kRateHz * 2;
  // The device sets the speaker's event as each block is done.
  HWAVEOUT with_event = nullptr;
  if (::waveOutOpen(&with_event, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done.get()), 0,
                    CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    return nullptr;
  }
  return std::make_unique<WaveOutSpeaker>(with_event, std::move(done));
}

}  // namespace machine::host
