/*
 * Tells the host about the door's call, and asks it questions, by loading registers and raising
 * int 2Fh. The public methods check Present first, so without a host they do nothing or give a
 * default answer. Texts travel through one shared buffer in the program's data segment, addressed
 * by DS:SI. Placing a text overwrites the one before, so the interrupt has to follow before
 * another text is placed.
 */
#include "runtime/host_link.h"

#include <algorithm>

#include "machine/bios_data_area.h"
#include "machine/host_link_calls.h"
#include "machine/pc.h"
#include "runtime/program_data.h"

namespace runtime {
namespace {

using machine::HostLinkCall;
using machine::Regs;

using program_data::kTextBuffer;

Regs link_call(machine::HostLinkCall call) {
  Regs r;
  r.ax.set_h(machine::kHostLinkId);
  r.ax.set_l(static_cast<uint8_t>(call));
  return r;
}

}  // namespace

HostLink::HostLink(machine::Pc& m) : m_(m) {}

// The answer is asked for once and kept: -1 is not yet asked, 0 absent, 1 present. AL = FFh alone
// is not enough, because another resident program on int 2Fh could give it too, so CX must also
// hold the signature.
bool HostLink::Present() {
  if (present_ < 0) {
    Regs r = link_call(HostLinkCall::InstallationCheck);
    m_.intr(0x2F, r);
    present_ = r.ax.l() == 0xFF && r.cx == machine::kHostLinkSignature ? 1 : 0;
  }
  return present_ == 1;
}

void HostLink::SetPhase(machine::DoorPhase phase) {
  if (!Present()) return;
  Regs r = link_call(HostLinkCall::Phase);
  r.bx.set_l(static_cast<uint8_t>(phase));
  m_.intr(0x2F, r);
}

// Stores a length byte and then the characters, so "Bob" becomes 3, 'B', 'o', 'b'. The cut at 255
// keeps the length in one byte and the whole text within the 256 bytes at kTextBuffer; one more
// would reach into kIoBuffer.
machine::FarPtr HostLink::PlaceText(std::string_view text) {
  const machine::FarPtr at{machine::memmap::kProgramDataSeg, kTextBuffer};
  const auto n = static_cast<uint8_t>(std::min<std::size_t>(text.size(), 255));
  m_.mem().write8(at, n);
  for (uint8_t i = 0; i < n; ++i) {
    m_.mem().write8(at.plus(static_cast<uint16_t>(1 + i)), static_cast<uint8_t>(text[i]));
  }
  return at;
}

void HostLink::SetText(machine::DoorTextField field, std::string_view text) {
  if (!Present()) return;
  const machine::FarPtr at = PlaceText(text);
  Regs r = link_call(HostLinkCall::Text);
  r.bx.set_l(static_cast<uint8_t>(field));
  r.ds = at.seg;
  r.si = at.off;
  m_.intr(0x2F, r);
}

// The host converts the text in place, so the length is read back from the buffer and may differ
// from the one sent. If the host refuses, the caller gets the original cut to 255 bytes; without
// the link it is not cut at all.
std::string HostLink::BbsText(std::string_view text) {
  if (!Present()) return std::string(text);
  const machine::FarPtr at = PlaceText(text);
  Regs r = link_call(HostLinkCall::BbsText);
  r.ds = at.seg;
  r.si = at.off;
  m_.intr(0x2F, r);
  if (r.carry()) return std::string(text.substr(0, 255));
  const uint8_t n = m_.mem().read8(at);
  std::string converted;
  for (uint8_t i = 0; i < n; ++i) {
    converted.push_back(static_cast<char>(m_.mem().read8(at.plus(static_cast<uint16_t>(1 + i)))));
  }
  return converted;
}

void HostLink::ChatLineFinished(machine::ChatSide side, std::string_view text) {
  if (!Present()) return;
  const machine::FarPtr at = PlaceText(text);
  Regs r = link_call(HostLinkCall::ChatLine);
  r.bx.set_l(static_cast<uint8_t>(side));
  r.ds = at.seg;
  r.si = at.off;
  m_.intr(0x2F, r);
}

void HostLink::ReportProblem(machine::Problem kind, std::string_view text, uint16_t node) {
  if (!Present()) return;
  const machine::FarPtr at = PlaceText(text);
  Regs r = link_call(HostLinkCall::Problem);
  r.bx.set_l(static_cast<uint8_t>(kind));
  r.cx = node;
  r.ds = at.seg;
  r.si = at.off;
  m_.intr(0x2F, r);
}

void HostLink::SetCaller(uint16_t node, int32_t baud, int16_t access_level, bool local) {
  if (!Present()) return;
  Regs r = link_call(HostLinkCall::Caller);
  // The rate goes over as two words, high in CX and low in DX: 115200 is 1C200h, so CX = 1 and DX
  // = C200h. A negative access level keeps its bit pattern, -1 going as FFFFh.
  const auto bps = static_cast<uint32_t>(baud);
  r.bx = node;
  r.cx = static_cast<uint16_t>(bps >> 16);
  r.dx = static_cast<uint16_t>(bps & 0xFFFF);
  r.di = static_cast<uint16_t>(access_level);
  r.si = local ? 1 : 0;
  m_.intr(0x2F, r);
}

void HostLink::SetTimeLeft(int32_t seconds) {
  if (!Present()) return;
  Regs r = link_call(HostLinkCall::TimeLeft);
  // Split as in SetCaller: 3600 seconds give CX = 0 and DX = 0E10h.
  const auto s = static_cast<uint32_t>(seconds);
  r.cx = static_cast<uint16_t>(s >> 16);
  r.dx = static_cast<uint16_t>(s & 0xFFFF);
  m_.intr(0x2F, r);
}

void HostLink::PageStarted(std::string_view reason) {
  if (!Present()) return;
  // The page call carries no text of its own, so the reason is sent ahead of it.
  SetText(machine::DoorTextField::PageReason, reason);
  Regs r = link_call(HostLinkCall::PageStarts);
  m_.intr(0x2F, r);
}

void HostLink::PageEnded(machine::PageOutcome how) {
  if (!Present()) return;
  Regs r = link_call(HostLinkCall::PageEnded);
  r.bx.set_l(static_cast<uint8_t>(how));
  m_.intr(0x2F, r);
}

bool HostLink::ChildGetsTerminal() {
  if (!Present()) return true;
  Regs r = link_call(HostLinkCall::HostOffers);
  m_.intr(0x2F, r);
  // A host that refuses the question counts as offering no terminal, the opposite of the answer
  // when there is no host.
  return !r.carry() && (r.bx & 0x0001U) != 0;
}

// Without the link the result is error 1, so a caller never takes the port for connected. When the
// host refuses, its own error code comes back from AX.
uint16_t HostLink::HandOverLine(uint8_t com, machine::LineHandoff kind, uint16_t descriptor) {
  if (!Present()) return 1;
  Regs r = link_call(HostLinkCall::LineHandedOver);
  r.bx.set_l(com);
  r.bx.set_h(static_cast<uint8_t>(kind));
  r.cx = descriptor;
  m_.intr(0x2F, r);
  return r.carry() ? static_cast<uint16_t>(r.ax) : 0;
}

bool HostLink::LineSpeaksUtf8(uint8_t com) {
  if (!Present()) return false;
  Regs r = link_call(HostLinkCall::LineCharset);
  r.bx.set_l(com);
  m_.intr(0x2F, r);
  return !r.carry() && r.ax.l() == 1;
}

// The codes are sent as a length-prefixed string, not as text ended by a zero, and those past the
// 255th are dropped.
void HostLink::SetPriorityKeys(std::string_view scan_codes, machine::FarPtr handler) {
  if (!Present()) return;
  const machine::FarPtr at = PlaceText(scan_codes);
  Regs r = link_call(HostLinkCall::PriorityKeys);
  r.ds = at.seg;
  r.si = at.off;
  r.es = handler.seg;
  r.di = handler.off;
  m_.intr(0x2F, r);
}

void HostLink::SetEndRequestHandler(machine::FarPtr handler) {
  if (!Present()) return;
  Regs r = link_call(HostLinkCall::EndRequestHandler);
  r.es = handler.seg;
  r.di = handler.off;
  m_.intr(0x2F, r);
}

}  // namespace runtime
