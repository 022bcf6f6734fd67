#pragma once
// The two path helpers of the file picker, with their usual DOS meanings.

#include <string>
#include <string_view>

namespace runtime {
class DosCalls;
}

namespace pagedeck {

// A full path: the current drive in front when none is given, that drive's current directory
// when the path does not start at the root, "." and ".." resolved, a-z upper-cased; a
// trailing backslash stays.
[[nodiscard]] std::string ExpandPath(runtime::DosCalls& dos, std::string_view path);

struct PathParts {
  std::string directory;  // up to and including the last backslash or colon, at most 67
  std::string name;       // at most 8
  std::string extension;  // from the last dot, at most 4
};
[[nodiscard]] PathParts SplitPath(std::string_view path);

}  // namespace pagedeck
