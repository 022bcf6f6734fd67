#pragma once
// What the sysop should see of a run's troubles, wherever the program's own messages go
// unread (a BBS that runs doors in a terminal nobody looks at): a failure that ends the run
// at start, or a warning the run goes on after.

#include <cstdint>
#include <optional>
#include <string_view>

namespace machine {

enum class Problem : uint8_t { Failure, Warning };

class ProblemLog {
 public:
  virtual ~ProblemLog() = default;
  // text is UTF-8, one line; node is the node the program serves, when it knows one.
  virtual void report(Problem kind, std::string_view text, std::optional<uint16_t> node) = 0;
};

}  // namespace machine
