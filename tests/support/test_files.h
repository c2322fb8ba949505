// Small file helpers that several test folders use.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace eq::test {

// The whole file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace eq::test
