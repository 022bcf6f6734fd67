#include "machine/dos/host_link_services.h"

#include <string>
#include <vector>

#include "machine/dos/dos_errors.h"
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

}  // namespace

void install_host_link_services(Machine& m, ServiceTable& multiplex) {
  auto functions = std::make_shared<ServiceTable>();
  ServiceTable& t = *functions;

  t.set(0x00, [](Regs& r) {  // installation check
    r.ax.set_l(0xFF);
    r.bx = kHostLinkVersion;
    r.cx = kHostLinkSignature;
  });
  t.set(0x01, [&m](Regs& r) {  // phase
    const auto phase = static_cast<DoorPhase>(r.bx.l());
    if (phase > DoorPhase::Ending) return fail(r, error::kInvalidData);
    m.update_door_status([phase](DoorStatus& s) { s.phase = phase; });
  });
  t.set(0x02, [&m](Regs& r) {  // one text field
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
  });
  t.set(0x03, [&m](Regs& r) {  // the caller's numbers
    m.update_door_status([&r](DoorStatus& s) {
      s.node = r.bx;
      s.baud = static_cast<int32_t>(dword(r.cx, r.dx));
      s.access_level = static_cast<int16_t>(r.di);
      s.local = (r.si & 1U) != 0;
      s.caller_known = true;
    });
  });
  t.set(0x04, [&m](Regs& r) {  // time left from now
    const auto seconds = static_cast<int32_t>(dword(r.cx, r.dx));
    const Micros at = m.now() + Micros{static_cast<int64_t>(seconds) * 1'000'000};
    m.update_door_status([at](DoorStatus& s) { s.deadline = at; });
  });
  t.set(0x05, [&m](Regs&) {  // a page starts
    m.update_door_status([](DoorStatus& s) { s.phase = DoorPhase::Paging; },
                         DoorEvent::PageStarted);
  });
  t.set(0x06, [&m](Regs&) {  // the page ended
    m.update_door_status([](DoorStatus&) {}, DoorEvent::PageEnded);
  });
  t.set(0x07, [&m](Regs& r) {  // what the host offers
    r.bx = m.child_terminal() ? 0x0001 : 0x0000;
  });
  t.set(0x08, [&m](Regs& r) {  // a line the BBS handed over
    const uint8_t com = r.bx.l();
    const uint8_t kind = r.bx.h();
    if (com < 1 || com > 4 || kind > static_cast<uint8_t>(LineHandoff::SerialDevice)) {
      return fail(r, error::kInvalidData);
    }
    const LineHandoffRequest request{com - 1, static_cast<LineHandoff>(kind), r.cx};
    if (const uint16_t e = m.hand_over_line(request); e != 0) return fail(r, e);
    r.set_carry(false);
  });

  t.set(0x09, [&m](Regs& r) {  // a finished line of chat
    const uint8_t side = r.bx.l();
    if (side > static_cast<uint8_t>(ChatSide::Caller)) return fail(r, error::kInvalidData);
    std::string text = read_counted_text(m.mem(), FarPtr{r.ds, r.si});
    m.update_door_status(
        [&](DoorStatus& s) {
          s.chat_side = static_cast<ChatSide>(side);
          s.chat_line = std::move(text);
        },
        DoorEvent::ChatLine);
  });
  t.set(0x0A, [&m](Regs& r) {  // the character set of a port's caller
    const uint8_t com = r.bx.l();
    if (com < 1 || com > 4) return fail(r, error::kInvalidData);
    const host::LineDevice* line = m.line(com - 1);
    const bool utf8 = line != nullptr && line->charset() == host::LineCharset::Utf8;
    r.ax.set_l(utf8 ? 1 : 0);
  });
  t.set(0x0B, [&m](Regs& r) {  // keys that go ahead of the queue
    const std::string scans = read_counted_text(m.mem(), FarPtr{r.ds, r.si});
    m.set_priority_keys(std::vector<uint8_t>(scans.begin(), scans.end()), FarPtr{r.es, r.di});
  });
  t.set(0x0C, [&m](Regs& r) {  // the program's part when a signal ends the run
    m.set_end_request_handler(FarPtr{r.es, r.di});
  });

  multiplex.set(kHostLinkId, [functions](Regs& r) {
    r.set_carry(false);
    if (!functions->dispatch(r.ax.l(), r)) fail(r, error::kInvalidFunction);
  });
}

}  // namespace machine::dos
