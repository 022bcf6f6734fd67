// A display file of any bytes, shown by the door in local mode: no crash, no access out of
// bounds, the display's heap block always given back.
//
// The machine's only drive is a fresh empty folder, so the file codes that delete files or
// run programs can reach nothing outside it.
//
// Input: the display file's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/door.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace {

// One folder for the run, removed when the run ends.
const std::filesystem::path& Sandbox() {
  static const machine::rig::TempFolder dir("natterby-fuzz-display");
  return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::filesystem::path& root = Sandbox();
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    std::filesystem::remove_all(entry.path());
  }
  std::ofstream(root / "SHOW.TXT", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  machine::MachineConfig config = machine::rig::default_test_config();
  config.drives[2] = root.string();
  config.start_directory = root.string();
  config.arguments = {"/L", "/T=1"};  // a display still waiting for keys ends with the time
  machine::rig::TestMachine t(config);
  // Keys for the prompts a display may ask, a few a second; a display still waiting after
  // them ends when the caller's time is up.
  for (int i = 0; i < 60; ++i) {
    t.type_at(machine::Micros{1'000 + i * 300'000LL},
              i % 3 == 0 ? "y\r" : (i % 3 == 1 ? "=" : "n"));
  }
  // A display may jump back on itself and loop without asking for a key, as a sysop's file
  // can, and then only the BBS ends the door: here a watch on DOS's vector ends the run after
  // more DOS calls than any display that ends makes (each loop reads the file again).
  machine::Machine& m = t.m();
  const machine::FarPtr dos = m.vector(0x21);
  int dos_calls = 0;
  m.set_vector(0x21, m.install_handler([&m, &dos_calls, dos](machine::Regs& r) {
    if (++dos_calls > 2'000) m.halt(255);
    m.call_far(dos, r);
  }));
  door::Door d(t.m());
  uint32_t heap_before = 0;
  t.run([&] {
    d.StartUp();
    d.ExamineArguments();
    heap_before = t.m().heap().mem_avail();
    d.display.ShowDisplayFile("C:\\SHOW.TXT", 1);
    if (t.m().heap().mem_avail() != heap_before) std::abort();
  });
  return 0;
}
