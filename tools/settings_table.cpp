// Prints what README.md shows from the settings' rows: the settings table ("Settings"), or with
// --lines the list of line modes ("Serving a remote caller"). Paste it there after changing a
// setting or a line mode.

#include <cstdio>
#include <cstring>

#include "machine/line_modes.h"
#include "machine/settings.h"

int main(int argc, char** argv) {
  const bool lines = argc > 1 && std::strcmp(argv[1], "--lines") == 0;
  const std::string text =
      lines ? machine::line_modes_readme_list() : machine::settings_readme_table();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
