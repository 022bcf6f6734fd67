/*
 * Constructs the door's modules on one machine, then adds the three links that their constructors
 * do not make.
 */
#include "door/modules.h"

#include "machine/pc.h"

namespace door {

// C++ initialises members in the order modules.h declares them, whatever this list says, so a
// module must be declared after those its constructor uses.
Modules::Modules(machine::Pc& machine)
    : m(machine),
      crt(machine),
      dos(machine),
      link(machine),
      util(dos, crt),
      screen(crt, util),
      time(machine),
      drop_files(dos, util, crt, run, time),
      multitasker(machine),
      uart(machine, dos, crt),
      port(machine, crt),
      caller_port(machine, crt, time, port, run.terminal),
      out(crt, screen, dos, port, caller_port, run.terminal),
      in(crt, time, port, caller_port, run.terminal),
      editor(in, out, util),
      sysop(crt, screen, run, time),
      ra_config(dos, crt),
      line_chat_mode(in, out, crt, chat),
      split_chat_mode(in, out, editor, crt, time, ra_config, run.caller, chat),
      paging(machine, crt, dos, util, out, in, editor),
      display(crt, screen, dos, util, port, out, in, editor, run, time),
      shell(crt, screen, dos, util, link, out, run.terminal) {
  port.SetUartDriver(uart);
  // These callbacks hold this, which stays valid because Modules cannot be copied.
  time.SetLineWriter([this](std::string_view text) { out.WriteLine(text); });
  sysop.SetHangUp([this] { port.PortHangUp(); });
}

}  // namespace door
