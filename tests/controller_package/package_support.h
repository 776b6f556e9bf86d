// Helpers of the package tests: an independent block check and file records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine_window/controller_package.h"

// Makes test input and works out, apart from the package builders, the bytes they should produce.
// A test creates files with package_file and counting, assembles the expected content with append
// and zeros, and passes it to with_checks. The sum starts at 1, turns right by one bit before each
// byte is added and wraps at 256, so a block of 32 zeros gives 1.
inline uint8_t rotate_sum(const uint8_t* p, size_t n) {
  uint8_t c = 1;
  for (size_t i = 0; i < n; ++i) c = uint8_t(uint8_t((c >> 1) | (c << 7)) + p[i]);
  return c;
}

// Zero-fills to whole blocks and appends the checks, as the machine expects.
inline std::vector<uint8_t> with_checks(std::vector<uint8_t> content) {
  const size_t blocks = (content.size() + 31) / 32;
  content.resize(blocks * 32, 0);
  // The added checks lie past the whole blocks, so offset 32 * k never reaches one.
  for (size_t k = 0; k < blocks; ++k) content.push_back(rotate_sum(content.data() + 32 * k, 32));
  return content;
}

inline PackageFile package_file(const std::string& path, std::vector<uint8_t> data,
                                PackageFileTime time = {2026, 3, 7, 9, 5, 4, 0}, uint8_t attributes = 0x20) {
  PackageFile f;
  f.path = path;
  f.name = package_name_of_path(path);
  f.data = std::move(data);
  f.time = time;
  f.attributes = attributes;
  return f;
}

inline std::vector<uint8_t> counting(size_t n, uint8_t seed) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(seed + 7 * i);
  return d;
}

inline void append(std::vector<uint8_t>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(uint8_t(b));
}
inline void append(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
inline void append(std::vector<uint8_t>& v, const std::vector<uint8_t>& s) { v.insert(v.end(), s.begin(), s.end()); }
inline void zeros(std::vector<uint8_t>& v, size_t n) { v.insert(v.end(), n, 0); }
