#pragma once
// A QR code (libqrencode) drawn for a terminal with half-block characters, two modules a
// character cell, dark on light with its quiet zone.

#include <optional>
#include <string>

namespace web {

std::optional<std::string> qr_text(const std::string& data);

}  // namespace web
