/*
 * Turns a size index into its label through a fixed table; the bounds test keeps 33 and above
 * inside it, and the returned pointers stay valid throughout the run.
 */
#include "common/size_label.h"

const char* get_sizeLabel(uint8_t index) {
  static const char* const kLabels[33] = {
      "1MB",    "2MB",    "3MB",    "4MB",    "5MB",    "10MB",   "20MB",   "30MB",   "40MB",
      "50MB",   "100MB",  "200MB",  "300MB",  "400MB",  "500MB",  "600MB",  "700MB",  "800MB",
      "900MB",  "1000MB", "1100MB", "1200MB", "1300MB", "1400MB", "1500MB", "2000MB", "3000MB",
      "4000MB", "5000MB", "6000MB", "7000MB", "8000MB", "9000MB"};
  return index < 33 ? kLabels[index] : kLabels[0];
}
