// The lexical half of host_paths.h: paths as strings, the same on every host.
#include <cctype>
#include <cstddef>

#include "machine/host/host_paths.h"

namespace machine::host {

std::string normal_path(std::string_view p, std::string_view folder) {
#if defined(_WIN32)
  // A Windows path, "C:\\BBS", as the host paths are written there: "/C:/BBS".
  if (p.find('\\') != std::string_view::npos || (p.size() >= 2 && p[1] == ':')) {
    std::string host(p);
    for (char& c : host) c = c == '\\' ? '/' : c;
    if (host.size() >= 2 && host[1] == ':') {
      host[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(host[0])));
      host.insert(host.begin(), '/');
    }
    // The slash put in front moves the colon to third place and no backslash is left, so this
    // second call passes the branch by.
    return normal_path(host, folder);
  }
#endif
  std::vector<std::string> names;
  // A relative path starts from the folder's names: "../doors/./x" against "/srv/bbs" starts with
  // srv, bbs, drops bbs, and ends as "/srv/doors/x". The recursion stops because its own folder is
  // "/".
  if (p.empty() || p.front() != '/') names = path_names(normal_path(folder, "/"));
  std::string_view rest = p;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view name = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // At the root ".." has nothing to drop and stays there, so "/../a" is "/a".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  std::string out;
  for (const auto& n : names) {
    out += '/';
    out += n;
  }
  return out.empty() ? "/" : out;
}

// Only empty names are dropped; "." and ".." come back as names, so normalise first where they
// matter.
std::vector<std::string> path_names(std::string_view p) {
  std::vector<std::string> names;
  while (!p.empty()) {
    const std::size_t cut = p.find('/');
    const std::string_view name = p.substr(0, cut);
    if (!name.empty()) names.emplace_back(name);
    if (cut == std::string_view::npos) break;
    p.remove_prefix(cut + 1);
  }
  return names;
}

// An empty name returns the folder unchanged, with no separator added; an empty folder is treated
// as the root, so "" and "a" give "/a".
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (name.empty()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_path(std::string_view p) {
  const std::size_t cut = p.rfind('/');
  // A bare name has no folder, which gives an empty string, not "/".
  if (cut == std::string_view::npos) return {};
  if (cut == 0) return "/";
  return std::string(p.substr(0, cut));
}

// The result points into p's characters and must not outlive them.
std::string_view last_name(std::string_view p) {
  const std::size_t cut = p.rfind('/');
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

bool is_within(std::string_view p, std::string_view root) {
  if (root == "/") return !p.empty() && p.front() == '/';
  // The character after the prefix must be a separator: "/srv/bbs2" starts with "/srv/bbs" but is
  // not within it. The root is handled above because its own slash is already the separator.
  return p.starts_with(root) && (p.size() == root.size() || p[root.size()] == '/');
}

std::string relative_path(std::string_view p, std::string_view root) {
  // A path outside root also gives an empty string, just as root itself does; ask is_within to
  // tell them apart.
  if (!is_within(p, root)) return {};
  std::string_view rest = p.substr(root == "/" ? 1 : root.size());
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace machine::host
