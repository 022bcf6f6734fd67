#pragma once
// The few POSIX calls the portable tests make for their temporary folders, on Windows: the
// Windows test programs include this first (tests/windows.cmake).

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

// Replaces the template's trailing XXXXXX and makes the folder; nullptr when it cannot.
inline char* mkdtemp(char* name_template) {
  const std::size_t n = std::strlen(name_template);
  if (n < 6 || std::strcmp(name_template + n - 6, "XXXXXX") != 0) return nullptr;
  std::mt19937 pick(std::random_device{}());
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) name_template[i] = kLetters[pick() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(name_template, ec)) return name_template;
  }
  return nullptr;
}
