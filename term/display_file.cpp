/*
 * Opens a display file, finds where its text begins and runs one display over it. ShowDisplayFile
 * takes the start from HasAppendedText and ExeImageSize, borrows a heap block and hands both to a
 * DisplayRun, which calls back here for FlushInput, RandomByte and further files. A nested display
 * therefore has its own handle, block and run, while MorePrompt and the random generator are
 * shared.
 */
#include "term/display_file.h"

#include <array>
#include <string>

#include "caller/run_state.h"
#include "comm/port_layer.h"
#include "machine/bios_data_area.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/utilities.h"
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

DisplayFile::DisplayFile(runtime::ConsoleFacility& crt, runtime::Screen& screen,
                         runtime::DosCalls& dos, runtime::Utilities& util, comm::PortLayer& port,
                         DoorOutput& out, DoorInput& in, LineEditor& editor,
                         const caller::RunState& run, caller::TimeKeeping& time)
    : with_{crt, screen, dos, util, port, out, in, editor, run, time} {}

void DisplayFile::ShowDisplayFile(std::string_view name, int16_t selector) {
  const std::string file = runtime::Cut(name);
  // 0 for a plain text file; otherwise the display begins after the executable's image, and its
  // jumps count from there.
  const int32_t base = HasAppendedText(file) ? ExeImageSize(file) : 0;
  const runtime::DosResult opened = with_.dos.Open(file, kOpenForReading);
  bool ready = opened.ok();
  if (ready && !with_.dos.Seek(opened.value, base, kFromStart).ok()) {
    with_.dos.Close(opened.value);
    ready = false;
  }
  if (!ready) {
    with_.out.WriteLine(
        "\x16\x01\x0c"
        "An door display file (" +
        file + ") not found!");
    return;
  }
  machine::Pc& m = with_.crt.machine();
  if (m.heap().mem_avail() < kBlockBytes) {
    with_.out.WriteLine(
        "\x16\x01\x0c"
        "Out of memory to display file!");
    // The file is already open by now, so this way out has to close it too.
    with_.dos.Close(opened.value);
    return;
  }
  // Enough is free in all, but not in one piece.
  const auto block = m.heap().allocate(kBlockBytes);
  if (!block) m.run_error(kHeapExhausted);
  {
    // Declared before the run, so the block outlives it and goes back to the heap even if Run
    // throws.
    const HeapBlock taken(m.heap(), *block, kBlockBytes);
    DisplayRun(*this, with_, opened.value, *block, base, selector).Run();
  }
  with_.dos.Close(opened.value);
}

void DisplayFile::FlushInput() {
  if (!with_.run.terminal.LocalMode) with_.port.PortPurgeInput();
  machine::Memory& mem = with_.crt.machine().mem();
  // Head equal to tail is the BIOS's empty keyboard buffer, so the waiting keys are dropped
  // without being read.
  mem.write16(machine::bda::at(machine::bda::kKbdHead),
              mem.read16(machine::bda::at(machine::bda::kKbdTail)));
  with_.in.PendingInput.clear();
}

// Counts pages of 512 bytes, the last one partly used: 3 pages with 80 bytes in the last give 2 *
// 512 + 80 = 1104.
int32_t DisplayFile::ExeImageSize(std::string_view name) {
  const runtime::DosResult opened = with_.dos.Open(name, kOpenForReading);
  if (!opened.ok()) return 0;
  std::array<uint8_t, kHeaderBytes> header{};
  const runtime::DosResult got = with_.dos.Read(opened.value, header);
  with_.dos.Close(opened.value);
  // A file shorter than a header describes no image.
  if (!got.ok() || got.value < kHeaderBytes) return 0;
  const int32_t last_page_bytes = header[2] | (header[3] << 8);
  const int32_t pages = header[4] | (header[5] << 8);
  return (pages - 1) * 512 + last_page_bytes;
}

// Text is appended when the file is longer than the image its header describes. Plain text
// normally fails this, as its letters read as a header give a huge image: "Hello " comes to over 4
// million bytes.
bool DisplayFile::HasAppendedText(std::string_view name) {
  const runtime::DosResult opened = with_.dos.Open(name, kOpenForReading);
  if (!opened.ok()) return false;
  uint32_t size = 0;
  const bool sized = with_.dos.Seek(opened.value, 0, kFromEnd, &size).ok();
  with_.dos.Close(opened.value);
  if (!sized || size < kHeaderBytes) return false;
  // A header of no pages gives a size below zero: no image, and the text starts at byte 1.
  const int32_t image = ExeImageSize(name);
  return image >= 0 && image < static_cast<int32_t>(size);
}

char DisplayFile::RandomByte(std::string_view s) {
  // Seeded at the first pick, once start-up has set RandomSeed. An empty s would make size() - 1
  // wrap round.
  if (!random_) random_ = std::make_unique<std::mt19937>(with_.run.RandomSeed);
  std::uniform_int_distribution<std::size_t> pick(0, s.size() - 1);
  return s[pick(*random_)];
}

}  // namespace term
