#pragma once
// The page's files, built into the program from web/static/ (cmake/embed_files.cmake), so a
// running server reads nothing from disk but its settings.

#include <optional>
#include <string_view>

namespace web {

struct StaticFile {
  std::string_view path;  // "/static/NAME"
  std::string_view content_type;
  std::string_view data;
};

std::optional<StaticFile> find_static_file(std::string_view path);

}  // namespace web
