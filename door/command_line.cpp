// The door's command line: each argument examined left to right, its effect at once.

#include <string>
#include <string_view>

#include "door/door.h"
#include "machine/pc.h"

namespace door {
namespace {

// Applies to the whole argument, so the switch's own letters count towards it as well as its
// value.
constexpr std::size_t kArgumentLimit = 79;

// substr stops at the end of text, so an argument shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Arguments act in the order given, so a switch after a drop file overwrites what the file put in
// the same field, and a repeated switch replaces its earlier value. An argument that matches no
// branch is passed over without a message.
void Door::ExamineArguments() {
  const auto& args = m.arguments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string current = runtime::Cut(args[i], kArgumentLimit);
    // Switches match in either case because of this copy. Values taken through rest_after, paths
    // included, are therefore in upper case too.
    const std::string upper = util.UpCaseText(current);
    const auto rest_after = [&](std::size_t prefix) { return upper.substr(prefix); };

    if (starts_with(upper, "/U=") || starts_with(upper, "/A=")) {
      // Names keep their case and run on over the following words that are not switches; a
      // word in UTF-8 is cut by its characters.
      current = runtime::Cut(caller::FromBbs(run, args[i]), kArgumentLimit);
      // "/U=John", "Smith", "/N=2" becomes "/U=John Smith": the loop stops at any word that begins
      // with a slash, known switch or not. Advancing i keeps the outer loop from examining the
      // joined words again.
      while (i + 1 < args.size() && !starts_with(args[i + 1], "/")) {
        current += ' ';
        current += caller::FromBbs(run, args[i + 1]);
        current = runtime::Cut(current, kArgumentLimit);
        ++i;
      }
      const std::string value = caller::CutField(current.substr(3));
      (upper[1] == 'U' ? run.caller.UserName : run.caller.Alias) = value;
    } else if (starts_with(upper, "/F=")) {
      read_drop_file(DropFileKind::DoorSys, rest_after(3));
    } else if (starts_with(upper, "/D=")) {
      read_drop_file(DropFileKind::Dorinfo, rest_after(3));
    } else if (starts_with(upper, "/PCB=")) {
      read_drop_file(DropFileKind::PcbSys, rest_after(5));
    } else if (starts_with(upper, "/TRI=")) {
      read_drop_file(DropFileKind::TriSys, rest_after(5));
    } else if (starts_with(upper, "/C=")) {
      read_drop_file(DropFileKind::CDropFile, rest_after(3));
    } else if (starts_with(upper, "/G=")) {
      read_drop_file(DropFileKind::GDropFile, rest_after(3));
    } else if (starts_with(upper, "/D32=")) {
      read_drop_file(DropFileKind::Door32Sys, rest_after(5));
    } else if (starts_with(upper, "/S=")) {
      ScriptPath = rest_after(3);
    } else if (upper == "/AUTO") {
      // Compared whole, like /L below, so a longer word such as /AUTOX does not count.
      AutoChat = true;
    } else if (upper == "/L") {
      run.terminal.LocalMode = true;
    } else if (starts_with(upper, "/P=")) {
      run.caller.ComPort = static_cast<int16_t>(runtime::NumberOrZero(rest_after(3)));
    } else if (starts_with(upper, "/B=")) {
      run.caller.Baud = runtime::NumberOrZero(rest_after(3));
    } else if (starts_with(upper, "/N=")) {
      run.caller.Node = static_cast<int16_t>(runtime::NumberOrZero(rest_after(3)));
    } else if (starts_with(upper, "/V=")) {
      run.caller.AccessLevel = static_cast<int16_t>(runtime::NumberOrZero(rest_after(3)));
    } else if (starts_with(upper, "/T=")) {
      run.caller.TimeLeftMins = runtime::NumberOrZero(rest_after(3));
      // Multiplied as unsigned, since a huge minute count would overflow a signed product, which
      // is undefined. 100 minutes give 6000 seconds.
      run.caller.TimeLeftSecs =
          static_cast<int32_t>(static_cast<uint32_t>(run.caller.TimeLeftMins) * 60U);
      time.SetDeadline(run.caller.TimeLeftSecs);
    }
  }
}

// Keeps the order of Door::ShowUsage, without its colours and its first newline; a change to the
// layout belongs in both.
std::string UsageText(std::string_view path) {
  std::string text;
  const auto line = [&text](std::string_view a, std::string_view b = {}) {
    text.append(a).append(b).push_back('\n');
  };
  line("Usage: " + std::string(path), kUsageDoorSys);
  line("       " + std::string(path), kUsageDorinfo);
  line("");
  line("");
  line(kUsageHeading);
  for (const std::string_view s : kUsageSwitches) line(s);
  line(kUsageAuto);
  return text;
}

}  // namespace door
