#pragma once
// DOS file names: the 8.3 form, upper-case folding, the 11-byte directory form that wildcards
// are matched in, device names, and the 8.3 aliases that host names too long or too odd for
// DOS are shown under.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace machine::dos {

// DOS folds file names to upper case; only a-z change.
[[nodiscard]] std::string dos_upper(std::string_view s);

// A byte DOS accepts in a file name (a-z folded to A-Z): letters, digits and !#$%&'()-@^_`{}~.
// Bytes from 80h are refused here because host names are UTF-8, not code page 437.
[[nodiscard]] bool is_dos_name_char(char c);

// Whether a host name can be shown to DOS as itself, upper-cased: one to eight name bytes,
// optionally a dot and one to three extension bytes, all of them DOS name bytes.
[[nodiscard]] bool fits_8_3(std::string_view host_name);

[[nodiscard]] bool has_wildcards(std::string_view s);

// The 11-byte directory form of a name or pattern: name field padded with blanks to 8,
// extension field to 3, upper-cased; "*" fills the rest of its field with "?". The entries
// "." and ".." keep their dots in the name field.
[[nodiscard]] std::array<char, 11> directory_form(std::string_view name);

// DOS wildcard matching, field by field in the directory form: "?" matches any byte, the
// blank padding included, so "*" finds only names without extension and "PAGE?.SND" also
// finds PAGE.SND. Case does not matter.
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view dos_name);

// The character devices DOS finds under their name in every folder, whatever the extension.
enum class DeviceName { None, Con, Nul, Aux, Prn };
[[nodiscard]] DeviceName device_name(std::string_view component);

// The DOS names of the entries of one folder, given its host names sorted in byte order:
// a name that fits 8.3 is shown as itself upper-cased unless an earlier name already took
// that form; every other name gets an alias STEM~N.EXT, N counting up in sorted order from 1
// to the first form not yet taken. The result follows the order of the input.
[[nodiscard]] std::vector<std::string> assign_dos_names(const std::vector<std::string>& sorted);

}  // namespace machine::dos
