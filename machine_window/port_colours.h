// The colours of the machine window as red, green, blue (0xRRGGBB).
#pragma once
#include <cstdint>

using PortColour = uint32_t;

inline constexpr PortColour clWindow = 0xFFFFFF;       // ready
inline constexpr PortColour clWindowFrame = 0x646464;  // cleared port
inline constexpr PortColour clSkyBlue = 0xA6CAF0;      // working
inline constexpr PortColour clGreen = 0x008000;        // pass
inline constexpr PortColour clYellow = 0xFFFF00;       // warning
inline constexpr PortColour clRed = 0xFF0000;          // failure
inline constexpr PortColour clSilver = 0xC0C0C0;       // panel, machine box, port boxes
inline constexpr PortColour clBlue = 0x0000FF;         // title texts

inline constexpr uint8_t colour_red(PortColour c) { return uint8_t(c >> 16); }
inline constexpr uint8_t colour_green(PortColour c) { return uint8_t(c >> 8); }
inline constexpr uint8_t colour_blue(PortColour c) { return uint8_t(c); }
