// Merging of port updates and port-information records into the stored port
// record, by small field tables so every format reads the same way.
#include "machine_window/port_record.h"

#include "common/byte_order.h"

namespace {

// One field carried by an update: src_size bytes at src go into dst_size bytes at dst
// (a narrower number lands with its upper bytes zero).
struct Field {
  // Offsets are single bytes, so both layouts must stay below 256. A source size other than 1, 2
  // or 4 is read as eight bytes.
  uint8_t src;
  uint8_t dst;
  uint8_t src_size;
  uint8_t dst_size;
};

struct Format {
  // The step from one record to the next in a block, which can be more than the fields fill:
  // format 3 uses 10 bytes but steps by 12.
  uint32_t size;
  const Field* fields;
  size_t field_count;
  int sector_size_src;  // offset of a sector size that also sets sectorsPerMB, or -1
};

constexpr uint8_t N4 = 4, N8 = 8, N2 = 2, B = 1;

// This format brings sectorsPerMB itself, so its sector size is stored without deriving the figure
// again.
constexpr Field kFormat2[] = {{0, pr::capacity, N4, N8}, {4, pr::sectorsPerMB, N4, N4}, {8, pr::dataSize, N4, N8},
                              {12, pr::sectorSize, N2, N2}, {14, pr::usbCardStatus, B, B}, {15, pr::chipStatus, B, B},
                              {16, pr::cardExist, B, B}};
// Neither capacity, sector size nor result travels here, so the stored record must already hold
// them from an earlier update.
constexpr Field kFormat3[] = {{0, pr::completeSector, N4, N8}, {4, pr::usbCardStatus, B, B}, {5, pr::chipStatus, B, B},
                              {6, pr::cardExist, B, B},        {7, pr::inWorking, B, B},     {8, pr::readPhase, B, B},
                              {9, pr::comparePhase, B, B}};
// The sector size at offset 8 is used twice: stored as it is, and turned into sectorsPerMB by
// apply.
constexpr Field kFormat4[] = {{0, pr::capacity, N4, N8},      {4, pr::completeSector, N4, N8}, {8, pr::sectorSize, N2, N2},
                              {10, pr::usbCardStatus, B, B},  {11, pr::chipStatus, B, B},      {12, pr::cardExist, B, B},
                              {13, pr::inWorking, B, B},      {14, pr::readPhase, B, B},       {15, pr::comparePhase, B, B},
                              {16, pr::result, B, B}};
constexpr Field kFormat5[] = {{0, pr::capacity, N4, N8},     {4, pr::realCapacity, N4, N8}, {8, pr::sectorSize, N2, N2},
                              {10, pr::usbCardStatus, B, B}, {11, pr::chipStatus, B, B},    {12, pr::cardExist, B, B},
                              {13, pr::inWorking, B, B},     {14, pr::result, B, B}};
constexpr Field kFormat6[] = {{0, pr::completeSector, N4, N8}, {4, pr::capacity, N4, N8},     {8, pr::speed, N4, N4},
                              {12, pr::rSpeed, N4, N4},        {16, pr::wSpeed, N4, N4},      {20, pr::sectorSize, N2, N2},
                              {22, pr::usbCardStatus, B, B},   {23, pr::chipStatus, B, B},    {24, pr::cardExist, B, B},
                              {25, pr::inWorking, B, B},       {26, pr::readPhase, B, B},     {27, pr::comparePhase, B, B},
                              {28, pr::result, B, B},          {29, pr::subProcess, B, B},    {30, pr::testStep, B, B},
                              {31, pr::reserved109, B, B}};
// The position arrives as addr here, not as completeSector, so an earlier completeSector stays in
// the record untouched.
constexpr Field kFormat7[] = {{0, pr::addr, N4, N8},          {4, pr::capacity, N4, N8},  {8, pr::sectorSize, N2, N2},
                              {10, pr::usbCardStatus, B, B},  {11, pr::chipStatus, B, B}, {12, pr::cardExist, B, B},
                              {13, pr::inWorking, B, B},      {14, pr::readPhase, B, B},  {15, pr::comparePhase, B, B},
                              {16, pr::result, B, B},         {17, pr::subProcess, B, B}, {18, pr::erasePattern, B, B}};
constexpr Field kFormat8[] = {{0, pr::completeSector, N4, N8}, {4, pr::loop, N4, N4},        {8, pr::reserved56, N4, N4},
                              {12, pr::rLoop, N2, N2},         {14, pr::reserved97, B, B},   {15, pr::life, B, B},
                              {16, pr::usbCardStatus, B, B},   {17, pr::chipStatus, B, B},   {18, pr::cardExist, B, B},
                              {19, pr::inWorking, B, B},       {20, pr::readPhase, B, B},    {21, pr::comparePhase, B, B}};
// Close to format 8, but with addr in place of completeSector and a sector size put in at offset
// 14. That moves reserved97 and the fields after it by two bytes, so the two tables cannot be
// shared.
constexpr Field kFormat9[] = {{0, pr::addr, N4, N8},          {4, pr::loop, N4, N4},         {8, pr::reserved56, N4, N4},
                              {12, pr::rLoop, N2, N2},        {14, pr::sectorSize, N2, N2},  {16, pr::reserved97, B, B},
                              {17, pr::life, B, B},           {18, pr::usbCardStatus, B, B}, {19, pr::chipStatus, B, B},
                              {20, pr::cardExist, B, B},      {21, pr::inWorking, B, B},     {22, pr::readPhase, B, B},
                              {23, pr::comparePhase, B, B},   {24, pr::result, B, B},        {25, pr::subProcess, B, B}};
// The five leading numbers travel in full eight bytes, so they can pass 4294967295, where the
// four-byte fields of the other formats end.
constexpr Field kFormat11[] = {{0, pr::addr, N8, N8},          {8, pr::capacity, N8, N8},      {16, pr::completeSector, N8, N8},
                               {24, pr::realCapacity, N8, N8}, {32, pr::dataSize, N8, N8},     {40, pr::sectorsPerMB, N4, N4},
                               {44, pr::speed, N4, N4},        {48, pr::rSpeed, N4, N4},       {52, pr::wSpeed, N4, N4},
                               {56, pr::sectorSize, N2, N2},   {58, pr::usbCardStatus, B, B},  {59, pr::chipStatus, B, B},
                               {60, pr::cardExist, B, B},      {61, pr::inWorking, B, B},      {62, pr::readPhase, B, B},
                               {63, pr::comparePhase, B, B},   {64, pr::result, B, B},         {65, pr::subProcess, B, B},
                               {66, pr::erasePattern, B, B}};

// Byte 18 belongs to no field, so the single bytes start at 19; closing that gap would shift all
// of them.
constexpr Field kInfoA[] = {{0, pr::capacity, N4, N8},      {4, pr::dataSize, N4, N8},    {8, pr::completeSector, N4, N8},
                            {12, pr::failAddress, N4, N8},  {16, pr::sectorSize, N2, N2}, {19, pr::usbCardStatus, B, B},
                            {20, pr::chipStatus, B, B},     {21, pr::fsType, B, B},       {22, pr::cardExist, B, B},
                            {23, pr::inWorking, B, B},      {24, pr::readPhase, B, B},    {25, pr::comparePhase, B, B},
                            {26, pr::result, B, B}};
// Rows need not follow the source order, since each carries its own offset. Byte 7 is missing on
// purpose: it packs two flags, which merge_port_info_record unpacks.
constexpr Field kInfo6[] = {{8, pr::capacity, N4, N8},   {12, pr::dataSize, N4, N8}, {20, pr::sectorSize, N2, N2},
                            {1, pr::usbCardStatus, B, B}, {2, pr::chipStatus, B, B},  {3, pr::fsType, B, B},
                            {4, pr::cardExist, B, B},     {5, pr::result, B, B}};
constexpr Field kInfo4[] = {{10, pr::sectorSize, N2, N2}, {12, pr::capacity, N4, N8},     {16, pr::completeSector, N4, N8},
                            {20, pr::rSpeed, N4, N4},     {24, pr::wSpeed, N4, N4},       {28, pr::dataSize, N4, N8},
                            {32, pr::speed, N4, N4},      {36, pr::addr, N4, N8},         {40, pr::realCapacity, N4, N8},
                            {1, pr::usbCardStatus, B, B}, {2, pr::chipStatus, B, B},      {3, pr::readPhase, B, B},
                            {4, pr::comparePhase, B, B},  {5, pr::cardExist, B, B},       {6, pr::inWorking, B, B},
                            {7, pr::subProcess, B, B},    {8, pr::erasePattern, B, B},    {9, pr::result, B, B}};
constexpr Field kInfo3[] = {{12, pr::sectorSize, N2, N2}, {16, pr::capacity, N4, N8}, {1, pr::usbCardStatus, B, B},
                            {2, pr::chipStatus, B, B},    {3, pr::readPhase, B, B},   {4, pr::comparePhase, B, B},
                            {5, pr::cardExist, B, B},     {6, pr::inWorking, B, B},   {7, pr::testStep, B, B},
                            {8, pr::reserved109, B, B},   {9, pr::fsType, B, B},      {10, pr::result, B, B}};

// The row count comes from the array type, so a new row is picked up by itself. The size and the
// sector size offset are given by hand and must be kept in step with the table.
template <size_t n>
constexpr Format format(uint32_t size, const Field (&fields)[n], int sector_size_src) {
  return Format{size, fields, n, sector_size_src};
}

// Returns null for a type without a table. That includes format 1, a whole record, which the
// public functions handle before they come here. The formats are static, so the pointers stay
// valid.
const Format* find_format(uint32_t type) {
  static const Format f2 = format(20, kFormat2, -1), f3 = format(12, kFormat3, -1), f4 = format(20, kFormat4, 8),
                      f5 = format(16, kFormat5, 8), f6 = format(32, kFormat6, 20), f7 = format(20, kFormat7, 8),
                      f8 = format(24, kFormat8, -1), f9 = format(28, kFormat9, 14), f11 = format(72, kFormat11, -1);
  switch (type) {
    case 2: return &f2;
    case 3: return &f3;
    case 4: return &f4;
    case 5: return &f5;
    case 6: return &f6;
    case 7: return &f7;
    case 8: return &f8;
    case 9: return &f9;
    case 11: return &f11;
    default: return nullptr;
  }
}

// The keys are characters, not numbers: '6' here has nothing to do with update format 6, and the
// layouts differ.
const Format* find_info(uint8_t letter) {
  static const Format a = format(28, kInfoA, 16), six = format(24, kInfo6, 20), four = format(44, kInfo4, 10),
                      three = format(20, kInfo3, 12);
  switch (letter) {
    case 'A': return &a;
    case '6': return &six;
    case '4': return &four;
    case '3': return &three;
    default: return nullptr;
  }
}

// The same byte order means little-endian here. The bytes 00 02 read as 512 with the flag set and
// as 2 without it.
uint64_t read_number(const uint8_t* p, size_t size, bool same_byte_order) {
  switch (size) {
    case 1: return p[0];
    case 2: return same_byte_order ? get_LE_u16(p) : get_BE_u16(p);
    case 4: return same_byte_order ? get_LE_u32(p) : get_BE_u32(p);
    default: return same_byte_order ? get_LE_u64(p) : get_BE_u64(p);
  }
}

// Writes just the fields in the table and leaves the rest of the record as it was, which is what
// lets small updates build on earlier ones. The source must hold f.size bytes; the length is not
// checked here.
void apply(const Format& f, const uint8_t* source, bool same_byte_order, PORT_RECORD& record) {
  for (size_t i = 0; i < f.field_count; ++i) {
    const Field& field = f.fields[i];
    record.set_number(field.dst, field.dst_size, read_number(source + field.src, field.src_size, same_byte_order));
  }
  if (f.sector_size_src >= 0) {
    // A missing sector size keeps the old figure rather than dividing by nothing.
    uint32_t sector_size = uint32_t(read_number(source + f.sector_size_src, 2, same_byte_order));
    // 512-byte sectors give 2048 and 4096-byte sectors give 256. The size is a 16-bit number, so
    // the quotient is at least 16. On a zero size, the loop above has already stored that zero in
    // sectorSize; only sectorsPerMB keeps its old value.
    if (sector_size != 0) record.set_u32(pr::sectorsPerMB, 1048576u / sector_size);
  }
}

}  // namespace

// Reverses each multi-byte number in place, by groups of eight, four and two bytes. The offsets
// repeat the layout of PORT_RECORD and must change with it. Single bytes need no swap.
void swap_port_record(PORT_RECORD& record) {
  uint8_t* p = record.raw.data();
  for (size_t off : {0, 8, 16, 24, 32, 40}) swap64(p + off);
  for (size_t off : {48, 52, 56, 60, 64, 68, 72, 76, 80}) swap32(p + off);
  for (size_t off : {88, 90, 92, 94}) swap16(p + off);
}

// Zero means an unknown format. Callers divide by this size and step by it, so they must test for
// zero first.
uint32_t port_update_size(uint32_t format) {
  if (format == 1) return PORT_RECORD::SIZE;
  const Format* f = find_format(format);
  return f ? f->size : 0;
}

void merge_port_update(uint32_t format, const uint8_t* source, bool same_byte_order, PORT_RECORD& record) {
  if (format == 1) {
    // A whole record replaces everything stored, including fields that the other formats would
    // leave alone. It is copied as it came and then swapped in place if the sender's byte order
    // differs.
    std::memcpy(record.raw.data(), source, PORT_RECORD::SIZE);
    if (!same_byte_order) swap_port_record(record);
    return;
  }
  if (const Format* f = find_format(format)) apply(*f, source, same_byte_order, record);
}

// The records start after 24 bytes for 'A' and after 20 for the other known letters. The 0 for an
// unknown letter is no usable offset; port_info_record_size is 0 then as well, and that is what
// callers test.
uint32_t port_info_records_offset(uint8_t letter) {
  if (letter == 'A') return 24;
  return find_info(letter) ? 20 : 0;
}

uint32_t port_info_record_size(uint8_t letter) {
  const Format* f = find_info(letter);
  return f ? f->size : 0;
}

void merge_port_info_record(uint8_t letter, const uint8_t* source, bool same_byte_order, PORT_RECORD& record) {
  const Format* f = find_info(letter);
  if (!f) return;
  apply(*f, source, same_byte_order, record);
  // Byte 7 holds two flags that the table cannot express. A value of 2 gives writeProtect 0 and
  // writeProtect2 128; 3 sets both to 128. Both are written each time, so a bit that has gone
  // clears its old flag.
  if (letter == '6') {
    record.set_u8(pr::writeProtect, (source[7] & 1) ? 128 : 0);
    record.set_u8(pr::writeProtect2, (source[7] & 2) ? 128 : 0);
  }
}
