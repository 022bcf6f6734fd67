#include "machine/dos/host_link_services.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos_errors.h"
#include "machine/host/bbs_text.h"
#include "machine/host/cp437.h"
#include "machine/machine.h"

namespace machine::dos {
namespace {

void fail(Regs& r, uint16_t code) {
  r.ax = code;
  r.set_carry(true);
}

std::string read_counted_text(const Memory& mem, FarPtr at) {
  const uint8_t n = mem.read8(at);
  const auto bytes = mem.span(at.plus(1), n);
  return {bytes.begin(), bytes.end()};
}

uint32_t dword(Reg16 high, Reg16 low) {
  return (static_cast<uint32_t>(high) << 16) | low;
}

// 00h: AL FFh, BX the version, CX the signature.
void installation_check(Machine& /*m*/, Regs& r) {
  r.ax.set_l(0xFF);
  r.bx = kHostLinkVersion;
  r.cx = kHostLinkSignature;
}

// 01h: the door's phase in BL.
void set_phase(Machine& m, Regs& r) {
  const auto phase = static_cast<DoorPhase>(r.bx.l());
  if (phase > DoorPhase::MailInvitation) return fail(r, error::kInvalidData);
  m.update_door_status([phase](DoorStatus& s) { s.phase = phase; });
}

// 02h: the text field BL from the counted text at DS:SI.
void set_text(Machine& m, Regs& r) {
  std::string text = read_counted_text(m.mem(), FarPtr{r.ds, r.si});
  switch (static_cast<DoorTextField>(r.bx.l())) {
    case DoorTextField::UserName:
      return m.update_door_status([&](DoorStatus& s) { s.user_name = std::move(text); });
    case DoorTextField::Alias:
      return m.update_door_status([&](DoorStatus& s) { s.alias = std::move(text); });
    case DoorTextField::PageReason:
      return m.update_door_status([&](DoorStatus& s) { s.page_reason = std::move(text); });
  }
  fail(r, error::kInvalidData);
}

// 03h: the caller's node, bits per second, access level and whether the call is local.
void set_caller(Machine& m, Regs& r) {
  m.update_door_status([&r](DoorStatus& s) {
    s.node = r.bx;
    s.baud = static_cast<int32_t>(dword(r.cx, r.dx));
    s.access_level = static_cast<int16_t>(r.di);
    s.local = (r.si & 1U) != 0;
    s.caller_known = true;
  });
}

// 04h: the seconds left from now in CX:DX.
void set_time_left(Machine& m, Regs& r) {
  const auto seconds = static_cast<int32_t>(dword(r.cx, r.dx));
  const Micros at = m.now() + Micros{static_cast<int64_t>(seconds) * 1'000'000};
  m.update_door_status([at](DoorStatus& s) { s.deadline = at; });
}

// 05h: a page starts.
void page_starts(Machine& m, Regs& /*r*/) {
  const Micros now = m.now();
  m.update_door_status(
      [now](DoorStatus& s) {
        s.phase = DoorPhase::Paging;
        s.page_started = now;
        s.page_ringing = true;
        s.page_outcome = PageOutcome::None;
      },
      DoorEvent::PageStarted);
}

// 06h: the page ended, BL how (a PageOutcome).
void page_ended(Machine& m, Regs& r) {
  const uint8_t how = r.bx.l();
  if (how == 0 || how > static_cast<uint8_t>(kLastPageOutcome)) {
    return fail(r, error::kInvalidData);
  }
  m.update_door_status(
      [how](DoorStatus& s) {
        s.page_ringing = false;
        s.page_outcome = static_cast<PageOutcome>(how);
      },
      DoorEvent::PageEnded);
}

// 07h: what the host offers, in BX.
void host_offers(Machine& m, Regs& r) {
  r.bx = m.child_terminal() ? 0x0001 : 0x0000;
}

// 08h: the line the BBS handed over, for COM port BL: BH how, CX the descriptor.
void line_handed_over(Machine& m, Regs& r) {
  const uint8_t com = r.bx.l();
  const uint8_t kind = r.bx.h();
  if (com < 1 || com > 4 || kind > static_cast<uint8_t>(LineHandoff::SerialDevice)) {
    return fail(r, error::kInvalidData);
  }
  const LineHandoffRequest request{com - 1, static_cast<LineHandoff>(kind), r.cx};
  if (const uint16_t e = m.hand_over_line(request); e != 0) return fail(r, e);
  r.set_carry(false);
}

// 09h: a finished line of chat by the side BL, the counted text at DS:SI.
void chat_line(Machine& m, Regs& r) {
  const uint8_t side = r.bx.l();
  if (side > static_cast<uint8_t>(ChatSide::Caller)) return fail(r, error::kInvalidData);
  std::string text = read_counted_text(m.mem(), FarPtr{r.ds, r.si});
  m.update_door_status(
      [&](DoorStatus& s) {
        s.chat_side = static_cast<ChatSide>(side);
        s.chat_line = std::move(text);
      },
      DoorEvent::ChatLine);
}

// 0Ah: AL 1 when the caller on COM port BL has a UTF-8 terminal, else 0.
void line_charset(Machine& m, Regs& r) {
  const uint8_t com = r.bx.l();
  if (com < 1 || com > 4) return fail(r, error::kInvalidData);
  const LineDevice* line = m.line(com - 1);
  const bool utf8 = line != nullptr && line->charset() == LineCharset::Utf8;
  r.ax.set_l(utf8 ? 1 : 0);
}

// 0Bh: the keys that go ahead of the queue (counted scan codes at DS:SI), their handler ES:DI.
void set_priority_keys(Machine& m, Regs& r) {
  const std::string scans = read_counted_text(m.mem(), FarPtr{r.ds, r.si});
  m.set_priority_keys(std::vector<uint8_t>(scans.begin(), scans.end()), FarPtr{r.es, r.di});
}

// 0Ch: the program's part when a signal ends the run, at ES:DI.
void set_end_request_handler(Machine& m, Regs& r) {
  m.set_end_request_handler(FarPtr{r.es, r.di});
}

// 0Dh: the counted text at DS:SI, from the BBS, put into code page 437 in its place.
void bbs_text(Machine& m, Regs& r) {
  const FarPtr at{r.ds, r.si};
  const host::BbsText text =
      host::bbs_text_cp437(read_counted_text(m.mem(), at), m.bbs_text_charset());
  // Never longer than it was: each character takes one byte of the code page.
  m.mem().write8(at, static_cast<uint8_t>(text.cp437.size()));
  for (std::size_t i = 0; i < text.cp437.size(); ++i) {
    m.mem().write8(at.plus(static_cast<uint16_t>(1 + i)), static_cast<uint8_t>(text.cp437[i]));
  }
  r.ax.set_l(text.was_utf8 ? 1 : 0);
}

// 0Eh: a problem for the sysop: BL 0 a failure, 1 a warning; CX the node (0 none known); the
// counted text at DS:SI, code page 437.
void problem(Machine& m, Regs& r) {
  const uint8_t kind = r.bx.l();
  if (kind > static_cast<uint8_t>(Problem::Warning)) return fail(r, error::kInvalidData);
  std::string text;
  for (const char c : read_counted_text(m.mem(), FarPtr{r.ds, r.si})) {
    host::cp437::append_utf8(text, host::cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  // No node from the program: the one it told of its caller, if it has.
  std::optional<uint16_t> node;
  if (r.cx != 0) {
    node = r.cx;
  } else if (m.door_status().caller_known) {
    node = m.door_status().node;
  }
  m.report_problem(static_cast<Problem>(kind), text, node);
}

constexpr ServiceFunction<Machine> call(HostLinkCall c, void (*handler)(Machine&, Regs&)) {
  return {static_cast<uint8_t>(c), handler};
}

constexpr auto kCalls = std::to_array<ServiceFunction<Machine>>({
    call(HostLinkCall::InstallationCheck, installation_check),
    call(HostLinkCall::Phase, set_phase),
    call(HostLinkCall::Text, set_text),
    call(HostLinkCall::Caller, set_caller),
    call(HostLinkCall::TimeLeft, set_time_left),
    call(HostLinkCall::PageStarts, page_starts),
    call(HostLinkCall::PageEnded, page_ended),
    call(HostLinkCall::HostOffers, host_offers),
    call(HostLinkCall::LineHandedOver, line_handed_over),
    call(HostLinkCall::ChatLine, chat_line),
    call(HostLinkCall::LineCharset, line_charset),
    call(HostLinkCall::PriorityKeys, set_priority_keys),
    call(HostLinkCall::EndRequestHandler, set_end_request_handler),
    call(HostLinkCall::BbsText, bbs_text),
    call(HostLinkCall::Problem, problem),
});

}  // namespace

void install_host_link_services(Machine& m, ServiceTable& multiplex) {
  auto calls = std::make_shared<ServiceTable>();
  calls->claim_all(m, kCalls);
  multiplex.claim(kHostLinkId, [calls](Regs& r) {
    r.set_carry(false);
    if (!calls->dispatch(r.ax.l(), r)) fail(r, error::kInvalidFunction);
  });
}

}  // namespace machine::dos
