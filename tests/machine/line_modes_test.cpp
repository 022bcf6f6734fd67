#include "machine/line_modes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/settings.h"

namespace machine {
namespace {

Settings read(const std::string& com1) {
  return read_settings([&](const std::string& name) -> std::optional<std::string> {
    if (name == "NATTERBY_COM1") return com1;
    return std::nullopt;
  });
}

// The forms a row gives, with its placeholders filled in: "`tcp-listen:PORT`" gives
// "tcp-listen:2323".
std::vector<std::string> examples(const LineMode& mode) {
  const std::map<std::string, std::string> fill{{"ADDR", "0.0.0.0"},
                                                {"PORT", "2323"},
                                                {"HOST", "bbs.example"},
                                                {"N", "5"},
                                                {"DEVICE", "ttyS0"}};
  std::vector<std::string> out;
  const std::string forms = mode.forms;
  for (auto at = forms.find('`'); at != std::string::npos; at = forms.find('`', at + 1)) {
    const auto end = forms.find('`', at + 1);
    std::string form = forms.substr(at + 1, end - at - 1);
    for (const auto& [name, value] : fill) {
      for (auto p = form.find(name); p != std::string::npos; p = form.find(name, p + 1)) {
        form.replace(p, name.size(), value);
      }
    }
    out.push_back(form);
    at = end;
  }
  return out;
}

// Each row's forms are what the parser takes for its kind, with its protocol options and
// its default protocol; its word alone (or with an argument it takes none of) is refused.
TEST(LineModes, EachRowsFormsParseToItsKind) {
  for (const LineMode& mode : kLineModes) {
    const auto forms = examples(mode);
    ASSERT_FALSE(forms.empty()) << mode.word;
    for (const std::string& form : forms) {
      const ComLine line = read(form).host.com_lines[0];
      EXPECT_EQ(line.kind, mode.kind) << form;
      EXPECT_EQ(line.telnet, mode.telnet.value_or(false)) << form;
      for (const std::string protocol : {",raw", ",telnet"}) {
        if (mode.telnet) {
          EXPECT_EQ(read(form + protocol).host.com_lines[0].telnet, protocol == ",telnet")
              << form << protocol;
        } else {
          EXPECT_THROW((void)read(form + protocol), SettingError) << form << protocol;
        }
      }
    }
    const std::string wrong =
        mode.argument == LineArgument::None ? std::string(mode.word) + ":1" : mode.word;
    EXPECT_THROW((void)read(wrong), SettingError) << wrong;
    EXPECT_EQ(line_mode(mode.kind), &mode);
  }
  EXPECT_EQ(line_mode(LineKind::None), nullptr);
}

// Which lines are on the process's stdio, and so make a hang-up the caller's.
TEST(LineModes, StdioAndTheHangUp) {
  struct Case {
    std::string setting;
    bool stdio;
  };
  for (const Case& c : std::vector<Case>{{"stdio", true},
                                         {"fd:0", true},
                                         {"fd:2", true},
                                         {"fd:3", false},
                                         {"tcp:bbs.example:23", false},
                                         {"serial:/dev/ttyS0", false},
                                         {"none", false}}) {
    EXPECT_EQ(line_uses_stdio(read(c.setting).host.com_lines[0]), c.stdio) << c.setting;
  }
  EXPECT_EQ(line_mode(LineKind::Stdio)->hangup_exit_code, kHangupLineLost);
  EXPECT_EQ(line_mode(LineKind::Fd)->hangup_exit_code, kHangupLineLost);
  EXPECT_EQ(line_mode(LineKind::TcpListen)->hangup_exit_code, kHangupSignalled);
}

// README's list of line modes is the rows' (tools/settings_table --lines prints it).
TEST(LineModes, ReadmeShowsTheRows) {
  std::ifstream readme(NATTERBY_README);
  ASSERT_TRUE(readme) << NATTERBY_README;
  const std::string text{std::istreambuf_iterator<char>(readme), {}};
  EXPECT_NE(text.find(line_modes_readme_list()), std::string::npos)
      << "README's line modes differ from the rows:\n"
      << line_modes_readme_list();
}

}  // namespace
}  // namespace machine
