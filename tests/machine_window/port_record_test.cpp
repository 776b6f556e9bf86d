// Merging deliveries into the stored port records, in both byte orders.
#include <gtest/gtest.h>

#include "helpers.h"
#include "machine_window/port_record.h"

using mwtest::Wire;

// Packs port records byte by byte, merges them into a PORT_RECORD and reads the fields back, to
// pin down where each update format and information record puts its values. The parameterised
// cases run once with the sender in the host's byte order and once big-endian, so each multi-byte
// field has to come out the same both ways. Distinct values per field make a mixed-up offset
// visible. Fields filled beforehand show what a short format must leave alone, and sectors per MB
// is followed closely because it is sometimes delivered and sometimes derived.
class ByteOrder : public ::testing::TestWithParam<bool> {};
// The parameter is true when the record arrives in the host's own byte order. The generator puts
// that into the test name, so a failure tells which order broke.
INSTANTIATE_TEST_SUITE_P(Both, ByteOrder, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "SameOrder" : "BigEndian"; });

TEST_P(ByteOrder, WholeRecordFieldByField) {
  const bool same = GetParam();
  Wire w(114, same);
  // The first two values have a different byte in each position, so a partial or doubled swap of a
  // 64-bit field cannot go unnoticed.
  w.u64(0, 0x0102030405060708ull).u64(8, 0x1112131415161718ull).u64(16, 3).u64(24, 4).u64(32, 5).u64(40, 6);
  w.u32(48, 0xA1A2A3A4).u32(52, 7).u32(56, 8).u32(60, 9).u32(64, 10).u32(68, 11).u32(72, 12).u32(76, 13).u32(80, 2048);
  // These four bytes are written singly, which makes them identical in both orders. They must also
  // be identical after the merge.
  w.u8(84, 0xDE).u8(85, 0xAD).u8(86, 0xBE).u8(87, 0xEF);
  w.u16(88, 14).u16(90, 15).u16(92, 16).u16(94, 512);
  // From 96 on the record consists of single bytes, and each holds its own offset, so a shifted
  // copy shows directly.
  for (int i = 96; i < 114; ++i) w.u8(i, uint8_t(i));
  PORT_RECORD r;
  merge_port_update(1, w.bytes.data(), same, r);
  EXPECT_EQ(r.addr(), 0x0102030405060708ull);
  EXPECT_EQ(r.capacity(), 0x1112131415161718ull);
  EXPECT_EQ(r.completeSector(), 3u);
  EXPECT_EQ(r.dataSize(), 4u);
  EXPECT_EQ(r.realCapacity(), 5u);
  EXPECT_EQ(r.failAddress(), 6u);
  EXPECT_EQ(r.u32(48), 0xA1A2A3A4u);
  EXPECT_EQ(r.loop(), 7u);
  EXPECT_EQ(r.u32(pr::reserved56), 8u);
  EXPECT_EQ(r.u32(60), 9u);
  EXPECT_EQ(r.speed(), 10u);
  EXPECT_EQ(r.u32(68), 11u);
  EXPECT_EQ(r.rSpeed(), 12u);
  EXPECT_EQ(r.wSpeed(), 13u);
  EXPECT_EQ(r.sectorsPerMB(), 2048u);
  // The u32 at 84 is neither swapped nor read.
  EXPECT_EQ(r.raw[84], 0xDE);
  EXPECT_EQ(r.raw[87], 0xEF);
  EXPECT_EQ(r.u16(pr::writeSeconds), 14u);
  EXPECT_EQ(r.u16(pr::compareSeconds), 15u);
  EXPECT_EQ(r.u16(pr::rLoop), 16u);
  EXPECT_EQ(r.sectorSize(), 512u);
  for (int i = 96; i < 114; ++i) EXPECT_EQ(r.raw[i], uint8_t(i));
}

TEST(PortRecord, SameByteOrderReordersNothing) {
  std::vector<uint8_t> bytes(114);
  // Multiplying by 7 gives 114 different byte values, so any two exchanged bytes would be seen.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  PORT_RECORD r;
  merge_port_update(1, bytes.data(), true, r);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), r.raw.begin()));
  PORT_RECORD s = r;
  // Swapping twice has to give back the same bytes, which holds only if both passes treat the same
  // fields with the same widths.
  swap_port_record(s);
  swap_port_record(s);
  EXPECT_EQ(s.raw, r.raw);
}

TEST(PortRecord, Format2OnABigEndianMachine) {
  std::vector<uint8_t> rec(20, 0);
  rec[0] = 0x12; rec[1] = 0x34; rec[2] = 0x56; rec[3] = 0x78;
  PORT_RECORD r;
  // All 64 bits are set beforehand. Format 2 brings a 32-bit capacity, and the upper half must be
  // cleared by it rather than survive.
  r.set_u64(pr::capacity, 0xFFFFFFFFFFFFFFFFull);
  merge_port_update(2, rec.data(), false, r);
  EXPECT_EQ(r.capacity(), 0x12345678ull);
}

TEST_P(ByteOrder, Format3LeavesTheRest) {
  const bool same = GetParam();
  PORT_RECORD r;
  r.set_u64(pr::capacity, 777);
  r.set_u32(pr::sectorsPerMB, 2048);
  r.set_u8(pr::result, 9);
  // The old value needs 40 bits, so reading 4096 afterwards proves that the 32-bit figure replaces
  // the whole 64-bit field.
  r.set_u64(pr::completeSector, 0xFFFFFFFFFFull);
  Wire w(12, same);
  // Ten of the twelve bytes carry fields. The 0xEE pair at the end belongs to none of those
  // checked below.
  w.u32(0, 4096).u8(4, 2).u8(5, 3).u8(6, 1).u8(7, 1).u8(8, 1).u8(9, 1).u8(10, 0xEE).u8(11, 0xEE);
  merge_port_update(3, w.bytes.data(), same, r);
  EXPECT_EQ(r.completeSector(), 4096u);
  EXPECT_EQ(r.usbCardStatus(), 2);
  EXPECT_EQ(r.chipStatus(), 3);
  EXPECT_EQ(r.cardExist(), 1);
  EXPECT_EQ(r.inWorking(), 1);
  EXPECT_EQ(r.readPhase(), 1);
  EXPECT_EQ(r.comparePhase(), 1);
  // Capacity, sectors per MB and result are not part of format 3, so the values stored earlier
  // must still be there. Progress display depends on that.
  EXPECT_EQ(r.capacity(), 777u);
  EXPECT_EQ(r.sectorsPerMB(), 2048u);
  EXPECT_EQ(r.result(), 9);
}

TEST_P(ByteOrder, Format4SectorSizes) {
  const bool same = GetParam();
  // Sectors per MB is 1048576 divided by the sector size: 512 gives 2048 and 4096 gives 256. A
  // sector size of 0 cannot be divided by and keeps the stored 2048.
  for (auto [sector, spm] : {std::pair<uint16_t, uint32_t>{512, 2048}, {4096, 256}, {0, 2048}}) {
    PORT_RECORD r;
    r.set_u32(pr::sectorsPerMB, 2048);
    r.set_u16(pr::sectorSize, 99);
    Wire w(20, same);
    w.u32(0, 100).u32(4, 50).u16(8, sector).u8(10, 4).u8(16, 1);
    // Starting from 1 makes sure the 256 was worked out from the sector size.
    if (sector == 4096) r.set_u32(pr::sectorsPerMB, 1);
    merge_port_update(4, w.bytes.data(), same, r);
    EXPECT_EQ(r.sectorsPerMB(), sector == 4096 ? 256u : spm) << sector;
    // The sector size itself is taken over even when it is 0, in place of the 99 stored before.
    EXPECT_EQ(r.sectorSize(), sector);
    EXPECT_EQ(r.capacity(), 100u);
    EXPECT_EQ(r.completeSector(), 50u);
    EXPECT_EQ(r.usbCardStatus(), 4);
    EXPECT_EQ(r.result(), 1);
  }
}

TEST_P(ByteOrder, EveryUpdateFormat) {
  const bool same = GetParam();
  EXPECT_EQ(port_update_size(1), 114u);
  EXPECT_EQ(port_update_size(2), 20u);
  EXPECT_EQ(port_update_size(3), 12u);
  EXPECT_EQ(port_update_size(4), 20u);
  EXPECT_EQ(port_update_size(5), 16u);
  EXPECT_EQ(port_update_size(6), 32u);
  EXPECT_EQ(port_update_size(7), 20u);
  EXPECT_EQ(port_update_size(8), 24u);
  EXPECT_EQ(port_update_size(9), 28u);
  // Size 0 marks a format without a layout. Number 10 is such a gap between 9 and 11, so the
  // formats cannot be handled as one unbroken range.
  EXPECT_EQ(port_update_size(10), 0u);
  EXPECT_EQ(port_update_size(11), 72u);
  {
    Wire w(20, same);
    // Format 2 carries sectors per MB itself as well as a sector size. The delivered 2 must win,
    // since deriving it from a sector size of 4 would give 262144.
    w.u32(0, 1).u32(4, 2).u32(8, 3).u16(12, 4).u8(14, 5).u8(15, 6).u8(16, 7);
    PORT_RECORD r;
    merge_port_update(2, w.bytes.data(), same, r);
    EXPECT_EQ(r.capacity(), 1u);
    EXPECT_EQ(r.sectorsPerMB(), 2u);
    EXPECT_EQ(r.dataSize(), 3u);
    EXPECT_EQ(r.sectorSize(), 4u);
    EXPECT_EQ(r.usbCardStatus(), 5);
    EXPECT_EQ(r.chipStatus(), 6);
    EXPECT_EQ(r.cardExist(), 7);
  }
  {
    Wire w(16, same);
    // The status bytes run from 10 to 14 and end in result. The 0xEE at 15 only fills the record
    // up to 16 bytes.
    w.u32(0, 1).u32(4, 2).u16(8, 1024).u8(10, 5).u8(11, 6).u8(12, 7).u8(13, 8).u8(14, 9).u8(15, 0xEE);
    PORT_RECORD r;
    merge_port_update(5, w.bytes.data(), same, r);
    EXPECT_EQ(r.capacity(), 1u);
    EXPECT_EQ(r.realCapacity(), 2u);
    EXPECT_EQ(r.sectorsPerMB(), 1024u);
    EXPECT_EQ(r.usbCardStatus(), 5);
    EXPECT_EQ(r.chipStatus(), 6);
    EXPECT_EQ(r.cardExist(), 7);
    EXPECT_EQ(r.inWorking(), 8);
    EXPECT_EQ(r.result(), 9);
  }
  {
    Wire w(32, same);
    // Completed sectors come before capacity here, the reverse of format 4, so the two formats
    // cannot share one copy routine for their first eight bytes.
    w.u32(0, 1).u32(4, 2).u32(8, 3).u32(12, 4).u32(16, 5).u16(20, 512);
    for (int i = 22; i < 32; ++i) w.u8(i, uint8_t(i));
    PORT_RECORD r;
    merge_port_update(6, w.bytes.data(), same, r);
    EXPECT_EQ(r.completeSector(), 1u);
    EXPECT_EQ(r.capacity(), 2u);
    EXPECT_EQ(r.speed(), 3u);
    EXPECT_EQ(r.rSpeed(), 4u);
    EXPECT_EQ(r.wSpeed(), 5u);
    EXPECT_EQ(r.sectorSize(), 512u);
    EXPECT_EQ(r.sectorsPerMB(), 2048u);
    // Source bytes 22 to 31 go to these fields in turn. Since each byte holds its own offset, the
    // index printed on failure leads straight to the wrong entry.
    const size_t dst[] = {pr::usbCardStatus, pr::chipStatus, pr::cardExist, pr::inWorking, pr::readPhase,
                          pr::comparePhase,  pr::result,     pr::subProcess, pr::testStep, pr::reserved109};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(22 + i)) << i;
  }
  {
    Wire w(20, same);
    w.u32(0, 11).u32(4, 12).u16(8, 2048);
    for (int i = 10; i < 19; ++i) w.u8(i, uint8_t(i));
    PORT_RECORD r;
    merge_port_update(7, w.bytes.data(), same, r);
    EXPECT_EQ(r.addr(), 11u);
    EXPECT_EQ(r.capacity(), 12u);
    // 1048576 / 2048 = 512, derived from the sector size in the u16 at 8.
    EXPECT_EQ(r.sectorsPerMB(), 512u);
    const size_t dst[] = {pr::usbCardStatus, pr::chipStatus, pr::cardExist, pr::inWorking, pr::readPhase,
                          pr::comparePhase,  pr::result,     pr::subProcess, pr::erasePattern};
    // The ninth byte ends in erasePattern, whereas format 6 uses that place for testStep.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(10 + i)) << i;
  }
  {
    Wire w(24, same);
    w.u32(0, 21).u32(4, 22).u32(8, 23).u16(12, 24);
    for (int i = 14; i < 22; ++i) w.u8(i, uint8_t(i));
    PORT_RECORD r;
    // Format 8 brings no sector size, so the 77 must survive the merge.
    r.set_u32(pr::sectorsPerMB, 77);
    merge_port_update(8, w.bytes.data(), same, r);
    EXPECT_EQ(r.completeSector(), 21u);
    EXPECT_EQ(r.loop(), 22u);
    EXPECT_EQ(r.u32(pr::reserved56), 23u);
    EXPECT_EQ(r.u16(pr::rLoop), 24u);
    EXPECT_EQ(r.sectorsPerMB(), 77u);
    const size_t dst[] = {pr::reserved97, pr::life,      pr::usbCardStatus, pr::chipStatus,
                          pr::cardExist,  pr::inWorking, pr::readPhase,     pr::comparePhase};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(14 + i)) << i;
  }
  {
    Wire w(28, same);
    // The first word is the address, not the completed sectors as in format 8. A sector size at 14
    // also lets this format renew sectors per MB.
    w.u32(0, 31).u32(4, 32).u32(8, 33).u16(12, 34).u16(14, 4096);
    for (int i = 16; i < 26; ++i) w.u8(i, uint8_t(i));
    PORT_RECORD r;
    merge_port_update(9, w.bytes.data(), same, r);
    EXPECT_EQ(r.addr(), 31u);
    EXPECT_EQ(r.loop(), 32u);
    EXPECT_EQ(r.u32(pr::reserved56), 33u);
    EXPECT_EQ(r.u16(pr::rLoop), 34u);
    EXPECT_EQ(r.sectorSize(), 4096u);
    EXPECT_EQ(r.sectorsPerMB(), 256u);
    const size_t dst[] = {pr::reserved97,   pr::life,      pr::usbCardStatus, pr::chipStatus, pr::cardExist,
                          pr::inWorking,    pr::readPhase, pr::comparePhase,  pr::result,     pr::subProcess};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(16 + i)) << i;
  }
  {
    Wire w(72, same);
    // The address exceeds 32 bits, so a copy through a 32-bit variable would lose its top part.
    // The words at 24 and 32 are realCapacity and dataSize, the opposite order to the whole
    // record, so the first 40 bytes cannot be copied as one block.
    w.u64(0, 0x100000001ull).u64(8, 2).u64(16, 3).u64(24, 0xAAAA).u64(32, 0xBBBB);
    w.u32(40, 2048).u32(44, 5).u32(48, 6).u32(52, 7).u16(56, 512);
    for (int i = 58; i < 67; ++i) w.u8(i, uint8_t(i));
    PORT_RECORD r;
    merge_port_update(11, w.bytes.data(), same, r);
    EXPECT_EQ(r.addr(), 0x100000001ull);
    EXPECT_EQ(r.capacity(), 2u);
    EXPECT_EQ(r.completeSector(), 3u);
    EXPECT_EQ(r.realCapacity(), 0xAAAAu);  // the u64 at 24
    EXPECT_EQ(r.dataSize(), 0xBBBBu);      // the u64 at 32
    EXPECT_EQ(r.sectorsPerMB(), 2048u);
    EXPECT_EQ(r.speed(), 5u);
    EXPECT_EQ(r.rSpeed(), 6u);
    EXPECT_EQ(r.wSpeed(), 7u);
    EXPECT_EQ(r.sectorSize(), 512u);
    const size_t dst[] = {pr::usbCardStatus, pr::chipStatus, pr::cardExist,  pr::inWorking,   pr::readPhase,
                          pr::comparePhase,  pr::result,     pr::subProcess, pr::erasePattern};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(58 + i)) << i;
  }
  {
    PORT_RECORD r;
    r.set_u64(pr::capacity, 5);
    // The buffer is longer than the largest format, 114 bytes, and full of ones, so any field
    // touched by the unknown format 10 would change visibly.
    std::vector<uint8_t> junk(200, 0xFF);
    merge_port_update(10, junk.data(), same, r);
    EXPECT_EQ(r.capacity(), 5u);
  }
}

// Information records are chosen by a character instead of a format number, and each kind has its
// own byte order of status fields. They must not be mixed up with the update formats.
TEST_P(ByteOrder, InformationRecords) {
  const bool same = GetParam();
  {
    Wire w(28, same);
    w.u32(0, 1).u32(4, 2).u32(8, 3).u32(12, 4).u16(16, 512);
    // The status bytes start at 19. Byte 18 is left at its initial value and has no expectation.
    for (int i = 19; i < 27; ++i) w.u8(i, uint8_t(i));
    PORT_RECORD r;
    merge_port_info_record('A', w.bytes.data(), same, r);
    EXPECT_EQ(r.capacity(), 1u);
    EXPECT_EQ(r.dataSize(), 2u);
    EXPECT_EQ(r.completeSector(), 3u);
    EXPECT_EQ(r.failAddress(), 4u);
    EXPECT_EQ(r.sectorsPerMB(), 2048u);
    const size_t dst[] = {pr::usbCardStatus, pr::chipStatus,  pr::fsType,       pr::cardExist,
                          pr::inWorking,     pr::readPhase,   pr::comparePhase, pr::result};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(19 + i)) << i;
  }
  {
    // The four values cover both protection bits separately and together.
    for (uint8_t bits : {0, 1, 2, 3}) {
      Wire w(24, same);
      w.u32(8, 10).u32(12, 20).u16(20, 4096).u8(1, 52).u8(2, 3).u8(3, 4).u8(4, 1).u8(5, 1).u8(7, bits);
      PORT_RECORD r;
      // Both fields start with a value that is neither 0 nor 128, so a clear bit has to write 0
      // actively instead of leaving the old state.
      r.set_u8(pr::writeProtect, 0x55);
      r.set_u8(pr::writeProtect2, 0x55);
      merge_port_info_record('6', w.bytes.data(), same, r);
      EXPECT_EQ(r.capacity(), 10u);
      EXPECT_EQ(r.dataSize(), 20u);
      EXPECT_EQ(r.sectorsPerMB(), 256u);
      EXPECT_EQ(r.usbCardStatus(), 52);
      EXPECT_EQ(r.chipStatus(), 3);
      EXPECT_EQ(r.fsType(), 4);
      EXPECT_EQ(r.cardExist(), 1);
      EXPECT_EQ(r.result(), 1);
      // Bit 0 becomes 128 in writeProtect and bit 1 becomes 128 in writeProtect2. For example, 2
      // gives 0 and 128.
      EXPECT_EQ(r.writeProtect(), (bits & 1) ? 128 : 0);
      EXPECT_EQ(r.writeProtect2(), (bits & 2) ? 128 : 0);
    }
  }
  {
    Wire w(44, same);
    w.u16(10, 512).u32(12, 1).u32(16, 2).u32(20, 3).u32(24, 4).u32(28, 5).u32(32, 6).u32(36, 7).u32(40, 8);
    // The status bytes come first here, from 1 to 9, with the numbers behind them. The offset of
    // 100 keeps them apart from the values 1 to 8 used for those numbers.
    for (int i = 1; i < 10; ++i) w.u8(i, uint8_t(i + 100));
    PORT_RECORD r;
    merge_port_info_record('4', w.bytes.data(), same, r);
    EXPECT_EQ(r.sectorsPerMB(), 2048u);
    EXPECT_EQ(r.capacity(), 1u);
    EXPECT_EQ(r.completeSector(), 2u);
    EXPECT_EQ(r.rSpeed(), 3u);
    EXPECT_EQ(r.wSpeed(), 4u);
    EXPECT_EQ(r.dataSize(), 5u);
    EXPECT_EQ(r.speed(), 6u);
    EXPECT_EQ(r.addr(), 7u);
    EXPECT_EQ(r.realCapacity(), 8u);
    const size_t dst[] = {pr::usbCardStatus, pr::chipStatus,  pr::readPhase,  pr::comparePhase, pr::cardExist,
                          pr::inWorking,     pr::subProcess,  pr::erasePattern, pr::result};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(i + 101)) << i;
  }
  {
    Wire w(20, same);
    // The sector size is 0, so there is nothing to derive sectors per MB from.
    w.u16(12, 0).u32(16, 99);
    for (int i = 1; i < 11; ++i) w.u8(i, uint8_t(i + 50));
    PORT_RECORD r;
    r.set_u32(pr::sectorsPerMB, 2048);
    merge_port_info_record('3', w.bytes.data(), same, r);
    EXPECT_EQ(r.sectorsPerMB(), 2048u);  // no sector size keeps the figure
    EXPECT_EQ(r.capacity(), 99u);
    // Kind 3 inserts testStep, reserved109 and fsType before result, so its result byte is at 10,
    // not 9 as in kind 4.
    const size_t dst[] = {pr::usbCardStatus, pr::chipStatus,  pr::readPhase,  pr::comparePhase, pr::cardExist,
                          pr::inWorking,     pr::testStep,    pr::reserved109, pr::fsType,      pr::result};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.raw[dst[i]], uint8_t(i + 51)) << i;
  }
  // Only kind A starts its records at 24; the others start at 20. An unknown kind reports a record
  // size of 0, as an unknown update format does.
  EXPECT_EQ(port_info_records_offset('A'), 24u);
  EXPECT_EQ(port_info_records_offset('6'), 20u);
  EXPECT_EQ(port_info_records_offset('4'), 20u);
  EXPECT_EQ(port_info_records_offset('3'), 20u);
  EXPECT_EQ(port_info_record_size('Z'), 0u);
}
