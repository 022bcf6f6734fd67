#pragma once
// Where natterby-web finds doors and which it trusts: the seam to the sysop client's own
// rules, so the browser console follows natterby-sysop's checks as they grow.

#include <optional>
#include <string>
#include <vector>

#include "machine/settings.h"

namespace web {

// The sysop folders to look in, as natterby-sysop looks.
std::vector<std::string> door_folders(const machine::EnvLookup& env);

// Why a connected door socket is not to be trusted; nullopt when it is: the peer must be this
// user, by the kernel's word.
std::optional<std::string> door_refusal(int fd);

}  // namespace web
