// Baseline JPEG files from RGB pixels through libjpeg-turbo. Every failure of
// the library (an unwritable path, a full disk) comes back as a result.
#pragma once
#include <cstdint>
#include <string>

struct JpegWriteResult {
  bool ok = false;
  std::string error;  // empty when ok
};

// rgb holds height rows of width pixels, three bytes each (R, G, B), rows
// stride bytes apart (0: packed, width * 3). Quality 1..100. The file is
// written to a temporary name beside path and renamed over it only when whole.
JpegWriteResult write_jpeg_file(const std::string& path, int width, int height, const uint8_t* rgb,
                                int quality = 100, int stride = 0);
