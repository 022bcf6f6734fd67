#include "machine/devices/cga_status.h"

namespace machine::devices {

CgaStatus::CgaStatus(Clock& clock) : clock_(clock) {}
uint8_t CgaStatus::in8(uint16_t /*port*/) { return 0; }
void CgaStatus::out8(uint16_t /*port*/, uint8_t /*value*/) {}
std::optional<Micros> CgaStatus::next_change() const { return std::nullopt; }

}  // namespace machine::devices
