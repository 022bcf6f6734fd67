/*
 * Keeps rows of text about settings, one variable or one numbered run of variables to a row, and
 * renders them in two ways. setting_table() builds the rows on its first call, and the two
 * functions after it read that same table. setting_forms() finds one row by its first name and
 * strips the Markdown from its accepted forms, while settings_readme_table() writes out the rows
 * in order with their marks kept. Rewording a row's accepted forms therefore changes both outputs
 * at once.
 */
#include <string>
#include <string_view>

#include "machine/settings.h"

// The settings as the sysop reads them: the parser's messages and the README's table both come
// from these rows, in the README's words.

namespace machine {
namespace {

// Takes more than one byte in UTF-8, so it is matched and skipped by its size() and not as a
// single char.
constexpr std::string_view kEllipsis = "\u2026";

// Makes a row's Markdown fit for a plain message: backticks are dropped and an ellipsis becomes
// two dots, so the heap row's range reads 64K .. 512K.
std::string without_marks(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') continue;
    // substr shortens the count at the end of the text, so this comparison stays in range for the
    // last bytes too.
    if (text.substr(i, kEllipsis.size()) == kEllipsis) {  // as two dots
      plain += "..";
      // The loop's own ++i passes the last byte: a three-byte ellipsis moves i on by two here.
      i += kEllipsis.size() - 1;
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

}  // namespace

// The rows are built once and stay until the program exits, so a caller may keep the reference. A
// row gives the first name, the last name of a numbered run or nullptr, the accepted forms, the
// default and the meaning.
const std::vector<SettingInfo>& setting_table() {
  // Static, and declared before the table, because a row keeps its c_str(): a plain local string
  // would leave that pointer dangling once the first call returned.
  static const std::string line_forms = line_setting_forms();
  static const std::vector<SettingInfo> table{
      {"NATTERBY_CONSOLE", nullptr, "`terminal`, `attach`, `headless`",
       "`terminal` when the program has a terminal (standard input and output, else its "
       "controlling terminal) and no caller is on it; else `attach`; `headless` when "
       "`NATTERBY_KEYS` is set",
       "where the sysop's screen and keyboard are: this terminal, served to `natterby-sysop` (see "
       "\"The sysop on a Linux BBS\"), or nowhere"},
      {"NATTERBY_KEYS", nullptr, "keys for the headless console: text and `{NAME}` keys", "none",
       "what the headless console types"},
      {"NATTERBY_SYSOP_DIR", nullptr, "a folder",
       "`$XDG_RUNTIME_DIR/natterby`, else `natterby-UID` in `$TMPDIR` or `/tmp`",
       "where an attachable console's socket is"},
      {"NATTERBY_SYSOP_GROUP", nullptr, "a group name or number", "none",
       "a group whose members may attach too"},
      {"NATTERBY_PAGE_COMMAND", nullptr, "a program and its arguments, split on blanks", "none",
       "run when a page starts (see \"The sysop on a Linux BBS\")"},
      {"NATTERBY_ROWS", nullptr, "`25`, `43`, `50`", "`25`", "text rows of the local screen"},
      {"NATTERBY_VIDEO", nullptr, "`colour`, `mono`", "`colour`",
       "the display adapter: colour text at B800h, or monochrome (mode 7) at B000h"},
      {"NATTERBY_MULTITASKER", nullptr, "`none`, `os2`, `desqview`, `windows`", "`windows`",
       "the multitasker the machine shows; all but `none` hand a waiting program's time slice to "
       "the host"},
      {"NATTERBY_FOSSIL", nullptr, "`yes`, `no`", "`no`", "a FOSSIL driver is resident at int 14h"},
      {"NATTERBY_COM1", "NATTERBY_COM4", line_forms.c_str(),
       "COM1 to COM4 present, nothing attached (each can take a line the BBS hands over)",
       "the serial ports in the BIOS data area and the caller's line on each (see \"Serving a "
       "remote caller\")"},
      {"NATTERBY_CHARSET", nullptr, "`cp437`, `utf8`, `auto`", "`cp437`",
       "the character set of the callers' terminals: every line's default (a line's own `,utf8` or "
       "`,cp437` wins), and that of a line handed over with DOOR32.SYS; `auto` asks each caller's "
       "terminal when the line opens (see \"Callers with UTF-8 terminals\")"},
      {"NATTERBY_DROP_CHARSET", nullptr, "`auto`, `cp437`, `utf8`", "`auto`",
       "how the names on the door's command line and the texts of its drop files are read; "
       "`auto`: a text that is valid UTF-8 and holds a byte from 80h up is UTF-8, any other code "
       "page 437 (see \"Callers with UTF-8 terminals\")"},
      {"NATTERBY_CHAT_LOG", nullptr, "an absolute host folder", "none",
       "where each call that reaches a chat leaves a text file of it (see \"The chat log\")"},
      {"NATTERBY_DRIVE_A", "NATTERBY_DRIVE_Z", "an absolute host folder, or `none`", "`C:` is `/`",
       "drive letters; the current drive and folder follow the host's working directory"},
      {"NATTERBY_CLOCK", nullptr, "`real`, `virtual:YYYY-MM-DDTHH:MM:SS`", "`real`",
       "the host's local time, or a virtual clock that moves only as the program spends time"},
      {"NATTERBY_HEAP", nullptr, "bytes from 65536 to 524288, or `64K` \u2026 `512K`", "`393216`",
       "the program's heap"},
      {"NATTERBY_SPEAKER", nullptr, "`none`, `bell`, `alsa`, `alsa:DEVICE`, `wav:PATH`",
       "`alsa` (the ALSA device `default`)",
       "where the PC speaker sounds: nowhere, the console's bell, the sound card, or a WAV file "
       "(22050 Hz, 16-bit mono, laid out by machine time from the first tone to the program's end, "
       "a closing pause included, so a virtual-clock run gives real lengths; a silence longer than "
       "a minute is kept to a minute)"},
  };
  return table;
}

// Looks a row up by its first name only, so for a numbered run the caller must pass that one:
// NATTERBY_COM1 finds the row, NATTERBY_COM3 does not.
std::string setting_forms(std::string_view name) {
  for (const SettingInfo& row : setting_table()) {
    if (row.name != name) continue;
    std::string forms = without_marks(row.accepted);
    // A plain list of words reads "a, b or c".
    const bool list =
        forms.find(';') == std::string::npos && forms.find(" or ") == std::string::npos;
    // Only the last comma is replaced: "25, 43, 50" becomes "25, 43 or 50". The heap row already
    // has ", or " in it and is left alone, else it would read "or or".
    if (const auto comma = forms.rfind(", "); list && comma != std::string::npos) {
      forms.replace(comma, 2, " or ");
    }
    return forms;
  }
  // An unknown name gives an empty string, not an error.
  return {};
}

// Cells are copied as they stand, so a row's text must hold no bare vertical bar or line break,
// which would split the Markdown row.
std::string settings_readme_table() {
  std::string text = "| variable | accepted | default | meaning |\n|---|---|---|---|\n";
  for (const SettingInfo& row : setting_table()) {
    text += "| `";
    text += row.name;
    text += '`';
    // A numbered run shows its first and last names with an ellipsis between them; a single
    // variable has nullptr here.
    if (row.last != nullptr) {
      text += " ";
      text += kEllipsis;
      text += " `";
      text += row.last;
      text += '`';
    }
    // This order must match the header's accepted, default and meaning columns.
    for (const char* cell : {row.accepted, row.fallback, row.meaning}) {
      text += " | ";
      text += cell;
    }
    text += " |\n";
  }
  return text;
}

}  // namespace machine
