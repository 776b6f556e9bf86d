// Shared by the decision-table tests: the old texts every box starts from, and the
// check that a port shows what the expected primitive draws on the same record.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "machine_window/port_display.h"

namespace mwtest {

inline constexpr PortColour kOld1 = 0x010203, kOld2 = 0x040506;

using Draw = std::function<void(PortDisplay&, uint32_t)>;
#define P(call) ::mwtest::Draw([](PortDisplay& d, uint32_t p) { d.call(p); })
#define PS(call, size) ::mwtest::Draw([](PortDisplay& d, uint32_t p) { d.call(p, size); })
inline const Draw NOTHING = nullptr;

inline void set_old_lines(PortDisplay& d, uint32_t port) {
  d.set_line(port, 0, "old1", kOld1);
  d.set_line(port, 1, "old2", kOld2);
}

// ref holds the record and status that d drew from; expected (or nothing) is drawn
// on it over the old texts, and both lines of the port must then match d's.
inline void expect_drawn_as(const PortDisplay& d, PortDisplay& ref, uint32_t port, const Draw& expected,
                            const std::string& label) {
  set_old_lines(ref, port);
  ref.clear_changed();
  if (expected) {
    expected(ref, port);
    // A row that names a primitive must show something new, or it proves nothing.
    EXPECT_TRUE(ref.line(port, 0).changed || ref.line(port, 1).changed) << label << " draws nothing";
  }
  for (int line = 0; line < 2; ++line) {
    EXPECT_EQ(d.line(port, line).text, ref.line(port, line).text) << label << " line " << line + 1;
    EXPECT_EQ(d.line(port, line).colour, ref.line(port, line).colour) << label << " line " << line + 1;
  }
}

}  // namespace mwtest
