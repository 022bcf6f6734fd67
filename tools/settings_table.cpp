// Prints the settings table that README.md's "Settings" section shows, from the rows the
// parser's messages use: paste it there after changing a setting.

#include <cstdio>

#include "machine/settings.h"

int main() {
  const std::string table = machine::settings_readme_table();
  std::fwrite(table.data(), 1, table.size(), stdout);
  return 0;
}
