// A fresh, empty folder of a test's own under the system's temporary folder, on either system.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vt::test {

// A number of this test program's run, so that runs side by side never share a folder.
inline const std::string& RunNumber() {
  static const std::string number = std::to_string(std::random_device{}() % 1000000000U);
  return number;
}

inline std::filesystem::path MakeScratchFolder(const std::string& prefix) {
  std::random_device entropy;
  std::mt19937_64 names(entropy());
  for (;;) {
    const auto path = std::filesystem::temp_directory_path() /
                      (prefix + "-" + std::to_string(names() % 1000000000000ULL));
    std::error_code error;
    // create_directory is false for a folder that already stood there: another name then.
    if (std::filesystem::create_directory(path, error)) return path;
    if (error) return {};
  }
}

}  // namespace vt::test
