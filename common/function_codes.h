// Job families of the machines' FUNCTION_CODE byte, and the USB machine family.
#pragma once
#include <cstdint>

bool is_copy_compare_function(uint8_t code);
bool is_async_copy_compare_function(uint8_t code);
bool is_any_copy_compare_function(uint8_t code);
bool is_USB_deviceType(uint8_t deviceType);
