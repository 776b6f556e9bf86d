// The size-label table of the log text.
#pragma once
#include <cstdint>

// Entries 0..32; any larger index gives entry 0, "1MB".
const char* get_sizeLabel(uint8_t index);
