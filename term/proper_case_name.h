#pragma once
// The mixed-case form of a name held in capitals: "PAT MCGEE" becomes "Pat McGee".

#include <string>
#include <string_view>

namespace term {

[[nodiscard]] std::string ProperCaseName(std::string_view text);

}  // namespace term
