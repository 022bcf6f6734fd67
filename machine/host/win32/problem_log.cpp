#include <memory>
#include <string>
#include <vector>

#include "machine/host/problem_record.h"

// Windows has no syslog and the sysop folder's record is natterby-sysop's, a Linux program:
// the door's own messages are what the sysop sees there.

namespace machine::host {
namespace {

class QuietProblemLog final : public ProblemLog {
 public:
  void report(Problem /*kind*/, std::string_view /*text*/,
              std::optional<uint16_t> /*node*/) override {}
};

}  // namespace

std::vector<std::string> read_problem_record(const std::string& /*folder*/) {
  return {};
}

std::shared_ptr<ProblemLog> make_problem_log(std::string /*program_name*/,
                                             const EnvLookup& /*lookup*/) {
  return std::make_shared<QuietProblemLog>();
}

}  // namespace machine::host
