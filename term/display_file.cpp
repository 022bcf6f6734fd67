#include "term/display_file.h"

#include <array>
#include <string>

#include "comm/port_layer.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/utilities.h"
#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "term/display_run.h"
#include "term/door_input.h"
#include "term/door_output.h"

namespace term {
namespace {

constexpr int kHeapExhausted = 203;
constexpr uint32_t kHeaderBytes = 6;
constexpr uint8_t kOpenForReading = 0;
constexpr uint8_t kFromStart = 0;
constexpr uint8_t kFromEnd = 2;

// The display's block, given back to the heap on every way out of the display.
class HeapBlock {
 public:
  HeapBlock(machine::Heap& heap, machine::FarPtr block, uint32_t size)
      : heap_(heap), block_(block), size_(size) {}
  ~HeapBlock() { heap_.release(block_, size_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

 private:
  machine::Heap& heap_;
  machine::FarPtr block_;
  uint32_t size_;
};

}  // namespace

DisplayFile::DisplayFile(console::ConsoleFacility& crt, console::Screen& screen,
                         console::DosCalls& dos, console::Utilities& util, comm::PortLayer& port,
                         DoorOutput& out, DoorInput& in, LineEditor& editor,
                         const caller::CallerRecord& caller, caller::TimeKeeping& time,
                         const uint8_t& page_length, const uint32_t& random_seed)
    : crt_(crt),
      screen_(screen),
      dos_(dos),
      util_(util),
      port_(port),
      out_(out),
      in_(in),
      editor_(editor),
      caller_(caller),
      time_(time),
      page_length_(page_length),
      random_seed_(random_seed) {}

void DisplayFile::ShowDisplayFile(std::string_view name, int16_t selector) {
  const std::string file = console::Cut(name);
  const int32_t base = HasAppendedText(file) ? ExeImageSize(file) : 0;
  const console::DosResult opened = dos_.Open(file, kOpenForReading);
  bool ready = opened.ok();
  if (ready && !dos_.Seek(opened.value, base, kFromStart).ok()) {
    dos_.Close(opened.value);
    ready = false;
  }
  if (!ready) {
    out_.WriteLine(
        "\x16\x01\x0c"
        "An door display file (" +
        file + ") not found!");
    return;
  }
  machine::Machine& m = crt_.machine();
  if (m.heap().mem_avail() < kBlockBytes) {
    out_.WriteLine(
        "\x16\x01\x0c"
        "Out of memory to display file!");
    dos_.Close(opened.value);
    return;
  }
  // Enough is free in all, but not in one piece.
  const auto block = m.heap().allocate(kBlockBytes);
  if (!block) m.run_error(kHeapExhausted);
  {
    const HeapBlock taken(m.heap(), *block, kBlockBytes);
    DisplayRun(*this, opened.value, *block, base, selector).Run();
  }
  dos_.Close(opened.value);
}

void DisplayFile::FlushInput() {
  if (!out_.Settings().LocalMode) port_.PortPurgeInput();
  machine::Memory& mem = crt_.machine().mem();
  mem.write16(machine::bda::at(machine::bda::kKbdHead),
              mem.read16(machine::bda::at(machine::bda::kKbdTail)));
  in_.PendingInput.clear();
}

int32_t DisplayFile::ExeImageSize(std::string_view name) {
  const console::DosResult opened = dos_.Open(name, kOpenForReading);
  if (!opened.ok()) return 0;
  std::array<uint8_t, kHeaderBytes> header{};
  const console::DosResult got = dos_.Read(opened.value, header);
  dos_.Close(opened.value);
  // A file shorter than a header describes no image.
  if (!got.ok() || got.value < kHeaderBytes) return 0;
  const int32_t last_page_bytes = header[2] | (header[3] << 8);
  const int32_t pages = header[4] | (header[5] << 8);
  return (pages - 1) * 512 + last_page_bytes;
}

bool DisplayFile::HasAppendedText(std::string_view name) {
  const console::DosResult opened = dos_.Open(name, kOpenForReading);
  if (!opened.ok()) return false;
  uint32_t size = 0;
  const bool sized = dos_.Seek(opened.value, 0, kFromEnd, &size).ok();
  dos_.Close(opened.value);
  if (!sized || size < kHeaderBytes) return false;
  // A header of no pages gives a size below zero: no image, and the text starts at byte 1.
  const int32_t image = ExeImageSize(name);
  return image >= 0 && image < static_cast<int32_t>(size);
}

char DisplayFile::RandomByte(std::string_view s) {
  if (!random_seeded_) {
    random_.seed(random_seed_);
    random_seeded_ = true;
  }
  std::uniform_int_distribution<std::size_t> pick(0, s.size() - 1);
  return s[pick(random_)];
}

}  // namespace term
