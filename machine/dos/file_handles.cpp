/*
 * Keeps the open files in a fixed array of optional slots, where the index is the DOS handle and
 * an empty slot a free one.
 */
#include "machine/dos/file_handles.h"

namespace machine::dos {
namespace {

OpenFile device(DeviceName d) {
  OpenFile f;
  f.device = d;
  return f;
}

}  // namespace

HandleTable::HandleTable() {
  slots_[0] = device(DeviceName::Con);
  slots_[1] = device(DeviceName::Con);
  slots_[2] = device(DeviceName::Con);
  slots_[3] = device(DeviceName::Aux);
  slots_[4] = device(DeviceName::Prn);
}

// The scan starts at 0, so after close(1) the next file added becomes handle 1.
std::optional<uint16_t> HandleTable::add(OpenFile f) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_.at(i)) {
      slots_.at(i) = std::move(f);
      return static_cast<uint16_t>(i);
    }
  }
  return std::nullopt;
}

// The pointer leads into the slot itself and must not be used after close().
OpenFile* HandleTable::get(uint16_t handle) {
  if (handle >= slots_.size() || !slots_.at(handle)) return nullptr;
  return &*slots_.at(handle);
}

bool HandleTable::close(uint16_t handle) {
  if (get(handle) == nullptr) return false;
  slots_.at(handle).reset();
  return true;
}

}  // namespace machine::dos
