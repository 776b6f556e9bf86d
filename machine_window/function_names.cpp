// Function names, job title and statistics texts of the machine window.
#include "machine_window/function_names.h"

#include <cstdio>

#include "common/byte_order.h"
#include "common/crc.h"
#include "machine_window/c_locale.h"

namespace {

// Turns a machine's 28-byte status block into what the window shows. apply_statistics_packet
// copies a checked packet into the block, and make_job_statistics_texts later formats the counters
// it left there. make_job_title reads the function from byte 2, which the packet updates, but its
// option bits from byte 6, which the packet does not touch. Codes without a special title go
// through get_function_name and this table.
struct Name {
  uint8_t code;
  const char* name;
};

constexpr Name kNames[] = {
    {0, "STANDBY"},        {1, "COPY"},
    {2, "TEST_COPY"},      {3, "VERIFY"},
    {4, "COMPARE"},        {5, "COPY+COMPARE"},
    {6, "ASYNC COPY"},     {7, "ASYNC_TEST_COPY"},
    {8, "ASYNC_VERIFY"},   {9, "ASYNC COMPARE"},
    {10, "ASYNC COPY+COMPARE"}, {11, "QUICK ERASE"},
    {12, "FULL ERASE"},    {13, "DoD ERASE"},
    {14, "H3 TEST"},       {15, "H5 TEST"},
    {16, "CAPACITY_CHECK"}, {17, "A2 FAKE PICKER"},
    {20, "MEASURE SPEED"}, {21, "SHOW DEVICE INFO"},
    {22, "BURN-IN"},       {23, "BURN-IN(COPY+COMPARE)"},
    {24, "FORMAT(AUTO)"},  {25, "FORMAT(FAT16)"},
    {26, "FORMAT(FAT32)"}, {27, "VERIFY_AND_FORMAT"},
    {28, "CHECK_VIRUS"},   {29, "STANDBY"},
    {32, "H6 TEST"},       {33, "GET_ALL_DEVICE_INFO"},
    {40, "RELEASE WRITE PROTECT"}, {54, "COPY USB-CDROM"},
    {55, "COPY USBCD+FORMAT USB"}, {58, "FORMAT(exFAT)"},
    {71, "COPY(T)"},       {72, "COMPARE(T)"},
    {73, "COPY+COMPARE(T)"}, {74, "H2 TEST"},
    {75, "H2 WRITE"},      {79, "USB SIGNAL TEST"},
    {80, "SET WRITE PROTECT"}, {81, "RELEASE WRITE PROTECT"},
    {82, "SHOW WRITE PROTECT INFO"}, {83, "SHOW DEVICE"},
    {84, "COPY+WRITE PROTECT"}, {85, "COPY+COMP+WRITE PROTECT"},
    {86, "H2 COMPARE"},    {88, "CHECK USB PARAMETER"},
    {89, "NSA ERASE"},
};
// A new row must raise this number too. The codes have gaps, so the table is searched and not
// indexed. Names repeat (0 and 29, 40 and 81), so a name cannot be mapped back to one code.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 49);

}  // namespace

std::string get_function_name(int32_t code) {
  // The code is compared at full width: 257 is not cut down to 1 but falls through and comes back
  // as "257".
  for (const Name& n : kNames)
    if (int32_t(n.code) == code) return n.name;
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(code));
  return text;
}

JobTitle make_job_title(const uint8_t* status28) {
  JobTitle t;
  const uint8_t f = status28[2];
  const uint8_t options = status28[6];
  // These two functions build their title from the option bits instead of the table: 74 with
  // options 0x18 gives "USB Check+H2+Format", and 15 with no bits gives "H5".
  if (f == 74 || f == 15) {
    t.title = std::string((options & 0x08) ? "USB Check+" : "") + (f == 74 ? "H2" : "H5") +
              ((options & 0x10) ? "+Format" : "");
  } else {
    t.title = get_function_name(f);
  }
  switch (f) {
    case 1: case 4: case 5: case 6: case 9: case 10: case 71: case 72: case 73: case 84: case 85:
      t.master = true;
      break;
    default:
      break;
  }
  // Replaces the table name set above. Bit 0x04 only picks the "P. WP" form and does nothing
  // alone: function 5 with 0x06 gives "COPY+COMPARE(P. WP)", while 0x05 leaves "COPY+COMPARE".
  if (f == 1 && (options & 0x01)) t.title = (options & 0x04) ? "COPY(P. WP)" : "COPY(WP)";
  if (f == 5 && (options & 0x02)) t.title = (options & 0x04) ? "COPY+COMPARE(P. WP)" : "COPY+COMPARE(WP)";
  return t;
}

bool apply_statistics_packet(const uint8_t* packet, size_t length, uint8_t* status28) {
  if (packet == nullptr || length < 26) return false;
  // Must come before the first write, so that a damaged packet leaves the previous statistics
  // standing.
  if (CRC16(packet + 3, 21) != get_BE_u16(packet + 24)) return false;
  status28[2] = packet[5];
  status28[3] = packet[6];
  // The packet is big-endian, but make_job_statistics_texts reads these fields little-endian, so
  // the byte order is turned here.
  put_LE_u32(status28 + 8, get_BE_u32(packet + 12));
  put_LE_u32(status28 + 12, get_BE_u32(packet + 16));
  put_LE_u32(status28 + 16, get_BE_u32(packet + 20));
  return true;
}

bool make_job_statistics_texts(const uint8_t* status28, int32_t target, JobStatisticsTexts& texts) {
  if (status28[2] == 0) return false;
  CLocaleScope c_locale;
  const uint32_t pass = get_LE_u32(status28 + 12);
  const uint32_t fail = get_LE_u32(status28 + 16);
  char text[64];
  std::snprintf(text, sizeof text, "PASS:  %d PCS", int32_t(pass));
  texts.pass = text;
  std::snprintf(text, sizeof text, "FAIL:  %d PCS", int32_t(fail));
  texts.fail = text;
  // Widened before adding, so two large counters cannot wrap the sum.
  const uint64_t total = uint64_t(pass) + fail;
  // Handled first because the total is zero here and the division below would have no meaning.
  // Before any result the yield shows 0%, not 100%.
  if (pass == 0 && fail == 0) {
    texts.failure_rate = "FAILURE RATE: 0%";
    texts.yield = "YIELD:  0%";
  } else if (fail != 0) {
    // With 97 passed and 3 failed this gives 3.0% and 97.0%. One failure in 10000 rounds to "0.0%"
    // and "100.0%", which differ from the plain "0%" and "100%" of a job without failures.
    std::snprintf(text, sizeof text, "FAILURE RATE: %.1f%%", double(uint64_t(fail) * 100) / double(total));
    texts.failure_rate = text;
    std::snprintf(text, sizeof text, "YIELD: %.1f%%", double(uint64_t(pass) * 100) / double(total));
    texts.yield = text;
  } else {
    texts.failure_rate = "FAILURE RATE: 0%";
    texts.yield = "YIELD: 100%";
  }
  // The caller may pass texts from an earlier call, so an old remainder must go when there is no
  // target.
  texts.remaining.clear();
  texts.remaining_red = false;
  if (target > 0) {
    // Failed pieces count as done: target 100 with 60 passed and 5 failed gives "(35)". Past the
    // target the number goes negative, and red already starts at "(0)".
    std::snprintf(text, sizeof text, "(%lld)", (long long)(int64_t(target) - int64_t(total)));
    texts.remaining = text;
    texts.remaining_red = int64_t(total) >= int64_t(target);
  }
  return true;
}
