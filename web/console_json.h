#pragma once
// The browser console's JSON messages (docs/web-console.md): a door's status as the overview
// shows it, and the keys a browser may send.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "machine/host/attach_protocol.h"

namespace web {

// A door's status as its JSON object; texts from code page 437 to UTF-8.
nlohmann::json door_json(uint32_t pid, const machine::host::attach::StatusReport& status,
                         std::optional<int32_t> seconds_left);
std::string phase_name(machine::DoorPhase phase);
// A page outcome's name; none for no page yet (or one still ringing).
std::optional<std::string> page_outcome_name(machine::PageOutcome outcome);
std::string cp437_to_utf8(const std::string& text);

// BIOS key words of the keys the server names in the audit log or refuses.
inline constexpr uint8_t kScanF2 = 0x3C;
inline constexpr uint8_t kScanF3 = 0x3D;
inline constexpr uint8_t kScanF10 = 0x44;
inline constexpr uint16_t kKeyLineChat = 0x2E63;   // 'c'
inline constexpr uint16_t kKeySplitChat = 0x1F73;  // 's'

}  // namespace web
