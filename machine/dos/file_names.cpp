/*
 * Converts between host names and what DOS can see. Patterns and names are compared only after
 * both are spread into the same 11-byte form, so matching is a plain byte comparison. Aliases for
 * a folder are assigned in one go, because each depends on the names already taken. The same
 * sorted list therefore gives the same aliases again, while an added or removed entry can shift
 * the numbers of others.
 */
#include "machine/dos/file_names.h"

#include <set>

namespace machine::dos {
namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Writes one field of the directory form: bytes up to its width, "*" fills with "?".
void fill_field(std::string_view text, char* field, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) field[i] = ' ';
  for (std::size_t i = 0; i < text.size() && i < width; ++i) {
    if (text[i] == '*') {
      for (std::size_t j = i; j < width; ++j) field[j] = '?';
      return;
    }
    field[i] = upper(text[i]);
  }
}

// The bytes of a host name kept for an alias: DOS name bytes upper-cased, blanks and dots
// dropped, a UTF-8 sequence or any other byte DOS refuses as one "_".
std::string alias_part(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.') continue;
    // The lead byte already gave the "_", so a two-byte letter such as C3h A9h leaves one "_", not
    // two.
    if (b >= 0x80 && b < 0xC0) continue;  // continuation byte of a UTF-8 sequence
    out.push_back(is_dos_name_char(c) ? upper(c) : '_');
  }
  return out;
}

}  // namespace

std::string dos_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool is_dos_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view{"!#$%&'()-@^_`{}~"}.find(c) != std::string_view::npos;
}

// The split is at the first dot, so in "A.B.C" the second dot falls into the extension, where it
// is refused as a name byte. A leading dot fails as an empty name.
bool fits_8_3(std::string_view host_name) {
  const auto dot = host_name.find('.');
  const std::string_view name = host_name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  if (name.empty() || name.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (const char c : name) {
    if (!is_dos_name_char(c)) return false;
  }
  for (const char c : ext) {
    if (!is_dos_name_char(c)) return false;
  }
  return true;
}

bool has_wildcards(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

std::array<char, 11> directory_form(std::string_view name) {
  std::array<char, 11> form{};
  // Splitting at the dot would leave these two entries with a blank name field.
  if (name == "." || name == "..") {
    fill_field(name, form.data(), 8);
    fill_field({}, form.data() + 8, 3);
    return form;
  }
  const auto dot = name.find('.');
  fill_field(name.substr(0, dot), form.data(), 8);
  std::string_view ext;
  if (dot != std::string_view::npos) {
    ext = name.substr(dot + 1);
    // Only the part up to a second dot counts: "A.B.C" has the extension "B".
    ext = ext.substr(0, ext.find('.'));
  }
  fill_field(ext, form.data() + 8, 3);
  return form;
}

bool wildcard_match(std::string_view pattern, std::string_view dos_name) {
  const auto p = directory_form(pattern);
  const auto n = directory_form(dos_name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    // "?" is special only on the pattern's side. "*.*" becomes eleven "?" and so matches names
    // without an extension too.
    if (p.at(i) != '?' && p.at(i) != n.at(i)) return false;
  }
  return true;
}

DeviceName device_name(std::string_view component) {
  const std::string base = dos_upper(component.substr(0, component.find('.')));
  if (base == "CON") return DeviceName::Con;
  if (base == "NUL") return DeviceName::Nul;
  if (base == "AUX") return DeviceName::Aux;
  if (base == "PRN") return DeviceName::Prn;
  return DeviceName::None;
}

std::vector<std::string> assign_dos_names(const std::vector<std::string>& sorted) {
  std::vector<std::string> names(sorted.size());
  std::set<std::string> taken;
  // Names that fit go first, so that no alias can take the form of a real name later in the list.
  // An entry left empty here marks one that still needs an alias.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!fits_8_3(sorted[i])) continue;
    std::string upper_name = dos_upper(sorted[i]);
    // With both "README" and "readme" in the folder, the first in byte order keeps README and the
    // other becomes README~1.
    if (taken.insert(upper_name).second) names[i] = std::move(upper_name);
  }
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!names[i].empty()) continue;
    std::string_view host = sorted[i];
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    // The last dot counts here, unlike in fits_8_3: "archive.tar.gz" becomes ARCHIV~1.GZ.
    const auto dot = host.rfind('.');
    std::string stem = alias_part(host.substr(0, dot));
    std::string ext =
        dot == std::string_view::npos ? std::string{} : alias_part(host.substr(dot + 1));
    // A name of dots or blanks alone has no bytes left for the stem.
    if (stem.empty()) stem = "_";
    ext = ext.substr(0, 3);
    for (int n = 1;; ++n) {
      std::string suffix(1, '~');
      suffix += std::to_string(n);
      // The stem gives way as the number grows, keeping the name within eight bytes: MYLONG~1,
      // then MYLON~10.
      std::string candidate = stem.substr(0, 8 - suffix.size());
      candidate += suffix;
      if (!ext.empty()) {
        candidate.push_back('.');
        candidate += ext;
      }
      if (taken.insert(candidate).second) {
        names[i] = std::move(candidate);
        break;
      }
    }
  }
  return names;
}

}  // namespace machine::dos
