// The device information a simulated machine hands over when the download
// has been given no block of its own.
#pragma once
#include <cstdint>
#include <vector>

struct SimProfile;

// The data bytes (a multiple of 32) of the block for every port of the
// profile: SD cards on SD machines, USB sticks on the others, every fourth
// port empty.
std::vector<uint8_t> sim_device_info_data(const SimProfile& profile);
