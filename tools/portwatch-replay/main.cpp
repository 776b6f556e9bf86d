// portwatch-replay: feeds machine deliveries from standard input to the port
// status view and prints what the machine window's port boxes would show.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine_window/port_display.h"

namespace {

// Turns pairs of hex digits of either case into bytes, high digit first, so "1f" gives 1 * 16 + 15
// = 31. An odd length fails before bytes is touched, but a bad digit leaves the bytes decoded so
// far, so callers must use the result only on true.
bool parse_hex(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(text.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(uint8_t(hi * 16 + lo));
  }
  return true;
}

// Accepts plain decimal digits only, with no sign, and writes value only on success.
bool parse_u32(const std::string& text, uint32_t& value) {
  // Ten digits are enough for 4294967295, and capping the length there means strtoull cannot
  // overflow before the range check below.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  value = uint32_t(v);
  return true;
}

// The mask keeps the low 24 bits, so 0xFF1A2B3C prints as #1a2b3c.
void print_colour(PortColour c) { std::printf("#%06x", unsigned(c & 0xFFFFFF)); }

void print_view(const PortDisplay& display) {
  std::printf("title\t%s\t%s\n", display.job_title().c_str(), display.second_title().c_str());
  for (uint32_t p = 0; p < display.port_count(); ++p) {
    const PortView& v = display.port_view(p);
    std::printf("%u\t%s\t", unsigned(p), v.line[0].text.c_str());
    print_colour(v.line[0].colour);
    std::printf("\t%s\t", v.line[1].text.c_str());
    print_colour(v.line[1].colour);
    std::printf("\n");
  }
  // Flushing after each view lets a reader on a pipe see it at once and keeps it in order with the
  // messages on stderr.
  std::fflush(stdout);
}

}  // namespace

int main() {
  MACHINE_INFO info;
  auto display = std::make_unique<PortDisplay>(info);
  std::string line;
  unsigned long number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    // Splitting on whitespace would drop the carriage return anyway; removing it here keeps it out
    // of the malformed-line message.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    const std::string& command = words[0];
    std::vector<uint8_t> bytes;
    bool ok = false;
    // The exact size check comes before the copy into info.raw, so a rejected line leaves both
    // info and the display as they were.
    if (command == "info" && words.size() == 2 && parse_hex(words[1], bytes) && bytes.size() == MACHINE_INFO::SIZE) {
      std::copy(bytes.begin(), bytes.end(), info.raw.begin());
      display->reset(info);
      ok = true;
    } else if (command == "status" && words.size() == 2 && parse_hex(words[1], bytes) &&
               bytes.size() == MACHINE_STATUS::SIZE) {
      display->on_machine_message(PORT_DATA_STATUS, bytes.data(), nullptr);
      ok = true;
    } else if (command == "data" && (words.size() == 5 || words.size() == 6)) {
      uint32_t kind = 0;
      PORT_DATA pd;
      // A failed parse may leave pd half filled, but pd is local to this line and is delivered
      // only when every field parses.
      if (parse_u32(words[1], kind) && parse_u32(words[2], pd.record_type) && parse_u32(words[3], pd.first_port) &&
          parse_u32(words[4], pd.record_count) && (words.size() == 5 || parse_hex(words[5], bytes))) {
        // With five words there is no payload, so records is null and both lengths are 0.
        pd.records = bytes.empty() ? nullptr : bytes.data();
        pd.record_bytes = uint32_t(bytes.size());
        pd.data_length = uint32_t(bytes.size());
        display->on_machine_message(kind, pd.records, &pd);
        ok = true;
      }
    } else if (command == "print" && words.size() == 1) {
      print_view(*display);
      ok = true;
    }
    if (!ok) std::fprintf(stderr, "line %lu: malformed, skipped: %s\n", number, line.c_str());
    // Runs after every non-blank line, malformed ones included, so change marks do not carry over
    // from one command to the next.
    display->clear_changed();
  }
  return 0;
}
