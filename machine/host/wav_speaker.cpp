/*
 * Renders a square wave into a WAV file as tone changes come in. Each change first writes the
 * samples from the last position up to its own time at the old frequency, then switches the wave.
 * The sample count serves both as the file position and as the source of the header's sizes, which
 * are zero until the destructor rewrites them.
 */
#include "machine/host/wav_speaker.h"

#include <algorithm>
#include <array>
#include <span>

namespace machine::host {
namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kBytesPerSample = 2;
// The RIFF sizes are 32-bit: the data stops growing short of that.
constexpr uint64_t kMaxSamples = (0xFFFFFFFFULL - kHeaderBytes) / kBytesPerSample;

void put16(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, uint32_t v) {
  h.at(at) = static_cast<uint8_t>(v & 0xFF);
  h.at(at + 1) = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void put32(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, uint32_t v) {
  put16(h, at, v & 0xFFFF);
  put16(h, at + 2, v >> 16);
}
void put_tag(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) h.at(at + i) = static_cast<uint8_t>(tag[i]);
}

}  // namespace

std::unique_ptr<WavSpeaker> WavSpeaker::create(const std::string& path, Micros max_silence) {
  UniqueFd file = create_file(path, nullptr);
  if (!file.valid()) return nullptr;
  return std::unique_ptr<WavSpeaker>(new WavSpeaker(std::move(file), max_silence));
}

WavSpeaker::WavSpeaker(UniqueFd file, Micros max_silence)
    : file_(std::move(file)),
      max_silence_samples_(max_silence.count() * kSampleRateHz / 1'000'000) {
  // Holds the first 44 bytes, so that samples can follow and the destructor can overwrite the
  // header in place.
  write_header();
}

WavSpeaker::~WavSpeaker() {
  if (seek_file(file_, 0)) write_header();
}

void WavSpeaker::write_header() {
  const auto data_bytes = static_cast<uint32_t>(samples_ * kBytesPerSample);
  std::array<uint8_t, kHeaderBytes> h{};
  put_tag(h, 0, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 bytes of header, plus the
  // data.
  put32(h, 4, 36 + data_bytes);
  put_tag(h, 8, "WAVE");
  put_tag(h, 12, "fmt ");
  put32(h, 16, 16);  // format chunk size
  put16(h, 20, 1);   // PCM
  put16(h, 22, 1);   // mono
  put32(h, 24, kSampleRateHz);
  put32(h, 28, kSampleRateHz * kBytesPerSample);
  put16(h, 32, kBytesPerSample);
  put16(h, 34, 16);  // bits per sample
  put_tag(h, 36, "data");
  put32(h, 40, data_bytes);
  (void)write_file(file_, h);
}

void WavSpeaker::set_tone(Micros at, uint32_t freq_hz) {
  // Silence is written once a tone follows it or the program ends: none before the first tone.
  if (wave_.silent() && freq_hz == 0) return;
  if (!origin_) origin_ = at;
  render_until(at);
  wave_.set_hz(freq_hz);
}

void WavSpeaker::finish(Micros at) {
  // Nothing before the first tone: a run that never sounded leaves an empty file.
  if (!origin_) return;
  render_until(at);
  wave_.set_hz(0);
}

void WavSpeaker::render_until(Micros at) {
  // Counted from the origin, not from the last change, so lost fractions do not add up: ten
  // changes 100 us apart end at sample 22, not at 20.
  const int64_t due = (at - *origin_).count() * kSampleRateHz / 1'000'000 - skipped_;
  int64_t count = due - static_cast<int64_t>(samples_);
  if (count <= 0) return;
  if (wave_.silent() && count > max_silence_samples_) {
    // At the default limit of 1,323,000 samples, a silence of 100 s (2,205,000) skips 882,000, and
    // later changes move forward by as much.
    skipped_ += count - max_silence_samples_;
    count = max_silence_samples_;
  }
  // Once the file is full this gives 0 and nothing more is written.
  count = std::min<int64_t>(count, static_cast<int64_t>(kMaxSamples - samples_));

  std::array<int16_t, 4096> block{};
  std::array<uint8_t, block.size() * kBytesPerSample> bytes{};
  while (count > 0) {
    const auto n =
        static_cast<std::size_t>(std::min<int64_t>(count, static_cast<int64_t>(block.size())));
    wave_.render(std::span(block).first(n));
    for (std::size_t i = 0; i < n; ++i) {
      // Unsigned, so the shift below yields the plain high byte of a negative sample.
      const auto v = static_cast<uint16_t>(block.at(i));
      bytes.at(2 * i) = static_cast<uint8_t>(v & 0xFF);
      bytes.at(2 * i + 1) = static_cast<uint8_t>(v >> 8);
    }
    (void)write_file(file_, std::span(bytes).first(2 * n));
    samples_ += n;
    count -= static_cast<int64_t>(n);
  }
}

}  // namespace machine::host
