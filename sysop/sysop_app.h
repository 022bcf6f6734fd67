#pragma once
// natterby-sysop's two ways of running: the live overview in the terminal, with the attached
// view of one door inside it, and the once-only list for scripts.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "machine/settings.h"

namespace sysop {

struct SysopOptions {
  std::vector<std::string> folders;
  std::optional<uint32_t> sysop_group;  // NATTERBY_SYSOP_GROUP: whose door user's folder to use
  std::optional<uint16_t> attach_node;  // attach to this node at once
  machine::SpeakerKind speaker = machine::SpeakerKind::Bell;
  std::string state_folder;       // the page log's ($XDG_STATE_HOME/natterby)
  std::string alerts_path;        // the alerts' settings
  std::string availability_path;  // the sysop's hours
};

// The key that leaves an attached door for the overview: Ctrl-], which no door key uses.
inline constexpr uint8_t kDetachChar = 0x1D;
inline constexpr const char* kDetachKeyName = "Ctrl-]";

// The overview in the terminal, until the sysop quits; the exit code.
int run_interactive(const SysopOptions& options);

// --list: prints the doors once to out, and what could not be asked to err; the exit code.
int print_list(const SysopOptions& options, FILE* out, FILE* err);

}  // namespace sysop
