/*
 * Turns a path as typed into a full, upper-cased DOS path, and cuts a path into directory, name
 * and extension. Expansion asks DOS for the current drive and directory only where the path leaves
 * them out, then rebuilds the path part by part so that "." and ".." vanish. Nothing here checks
 * that the path exists.
 */
#include "pagedeck/dos_path.h"

#include <vector>

#include "machine/pc.h"
#include "runtime/dos_calls.h"
#include "sound/sound_line.h"

namespace pagedeck {
namespace {

using machine::Regs;

char CurrentDriveLetter(runtime::DosCalls& dos) {
  Regs r;
  r.ax.set_h(0x19);
  dos.machine().intr(0x21, r);
  return static_cast<char>('A' + r.ax.l());
}

// The current directory of a drive without its leading backslash, e.g. "SOUNDS\PAGES".
std::string CurrentDirectoryOf(runtime::DosCalls& dos, char drive) {
  machine::Pc& m = dos.machine();
  const machine::FarPtr buf = dos.Scratch();
  Regs r;
  r.ax.set_h(0x47);
  // Function 47h counts drives from 1 for A, while 19h above counts from 0.
  r.dx.set_l(static_cast<uint8_t>(drive - 'A' + 1));
  r.ds = buf.seg;
  r.si = buf.off;
  m.intr(0x21, r);
  std::string dir;
  if (r.carry()) return dir;
  for (uint16_t i = 0; i < 64; ++i) {
    const uint8_t c = m.mem().read8(buf.plus(i));
    if (c == 0) break;
    dir.push_back(static_cast<char>(c));
  }
  return dir;
}

}  // namespace

std::string ExpandPath(runtime::DosCalls& dos, std::string_view path) {
  std::string p;
  for (const char ch : path) {
    const char c = ch == '/' ? '\\' : ch;
    p.push_back(static_cast<char>(sound::UpCaseLetter(static_cast<uint8_t>(c))));
  }
  char drive = 0;
  if (p.size() >= 2 && p[1] == ':') {
    drive = p[0];
    p.erase(0, 2);
  } else {
    drive = CurrentDriveLetter(dos);
  }
  // With C:\SOUNDS current, "BELL.SND" becomes "\SOUNDS\BELL.SND". From here on p holds at least a
  // backslash, which p.back() below needs.
  if (p.empty() || p[0] != '\\') {
    const std::string current = CurrentDirectoryOf(dos, drive);
    p = "\\" + current + (current.empty() ? "" : "\\") + p;
  }
  const bool trailing = p.back() == '\\';

  std::vector<std::string> parts;
  std::string part;
  const auto take = [&] {
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (const char c : p) {
    if (c == '\\') {
      take();
    } else {
      part.push_back(c);
    }
  }
  take();

  std::string full{drive, ':', '\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full.push_back('\\');
    full += parts[i];
  }
  // The root already ends in a backslash; a second one would double it.
  if (trailing && !parts.empty()) full.push_back('\\');
  return full;
}

// "C:\PAGES\BELL.SND" gives "C:\PAGES\", "BELL" and ".SND"; the dot stays with the extension, so
// name and extension join up again as they are.
PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const auto cut = path.find_last_of("\\:");
  const std::size_t name_start = cut == std::string_view::npos ? 0 : cut + 1;
  parts.directory = std::string(path.substr(0, std::min<std::size_t>(name_start, 67)));
  const std::string_view rest = path.substr(name_start);
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = std::string(rest.substr(0, 8));
  } else {
    parts.name = std::string(rest.substr(0, std::min<std::size_t>(dot, 8)));
    parts.extension = std::string(rest.substr(dot, 4));
  }
  return parts;
}

}  // namespace pagedeck
