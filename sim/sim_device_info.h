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

// The image-bank information of an image-bank machine, as the data of its
// reply (252 bytes: the 256-byte block without the reply head, its check
// over the head included), and its slot table (one byte per image slot).
std::vector<uint8_t> sim_image_bank_info_data();
std::vector<uint8_t> sim_image_bank_slot_table();
