// What the build's resource tools share: little-endian fields, reading a whole
// file, and writing an output only when its bytes change (so that nothing built
// from it is rebuilt otherwise), through a ".part" file renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace quorel::tools {

inline void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

inline void Put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

inline bool ReadWhole(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Empty when `path` holds `bytes` afterwards; otherwise what failed, and the
// old file is left as it was.
inline std::string WriteIfChanged(const std::filesystem::path& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  std::string old;
  std::error_code error;
  if (fs::exists(path, error) && ReadWhole(path, old) && old == bytes) return {};
  fs::path temporary = path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return "cannot write " + temporary.string();
    }
  }
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return "cannot write " + path.string() + ": " + error.message();
  }
  return {};
}

}  // namespace quorel::tools
