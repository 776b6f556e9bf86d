// Builders of log records as machines send them: 128-byte records with
// big-endian numbers, 256-byte records with little-endian numbers.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "log/log_record.h"

// Each setter writes straight into b and returns the record, so calls chain and a later call to
// the same setter overwrites the earlier value. Bytes that no setter touched stay zero.
struct Rec128 {
  std::array<uint8_t, 128> b{};
  Rec128() {
    // These defaults give every record a valid date, 2022-08-18 10:20:30, so a test sets only the
    // fields it is about.
    no(0).date(22, 8, 18, 10, 20, 30).port(3).sector(512);
  }
  // The offset isn't checked here or in the wider writers below: the whole value must fit inside
  // the array, so be32 needs off to be at most 124.
  Rec128& u8(size_t off, uint8_t v) { b[off] = v; return *this; }
  Rec128& be16(size_t off, uint16_t v) { put_BE_u16(&b[off], v); return *this; }
  Rec128& be32(size_t off, uint32_t v) { put_BE_u32(&b[off], v); return *this; }
  Rec128& le32(size_t off, uint32_t v) { put_LE_u32(&b[off], v); return *this; }
  // Copies the text without a terminating zero; off plus its length must not exceed 128.
  Rec128& bytes(size_t off, const std::string& s) { std::memcpy(&b[off], s.data(), s.size()); return *this; }
  Rec128& no(uint32_t v) { return be32(lr128::logNo, v); }
  // The year byte counts from 2000, so pass 22 for 2022. The cast keeps only the low eight bits:
  // 2022 would be stored as 230.
  Rec128& date(int y, int mo, int d, int h, int mi, int s) {
    b[4] = uint8_t(y); b[5] = uint8_t(mo); b[6] = uint8_t(d); b[7] = uint8_t(h); b[8] = uint8_t(mi); b[9] = uint8_t(s);
    return *this;
  }
  Rec128& port(uint16_t v) { return be16(lr128::portNo, v); }
  Rec128& sector(uint16_t v) { return be16(lr128::sectorSize, v); }
  Rec128& fn(uint8_t v) { return u8(lr128::functionCode, v); }
  Rec128& target(uint8_t v) { return u8(lr128::targetType, v); }
  Rec128& result(uint8_t v) { return u8(lr128::result, v); }
  Rec128& status(uint8_t v) { return u8(lr128::LogStatus, v); }
  Rec128& mode(uint8_t v) { return u8(lr128::mode, v); }
  Rec128& mark(uint8_t v) { return u8(lr128::resultMark, v); }
  Rec128& wp(uint8_t v) { return u8(lr128::wpFlags, v); }
  Rec128& capacity(uint32_t v) { return be32(lr128::capacity, v); }
  Rec128& data(uint32_t v) { return be32(lr128::dataSize, v); }
  Rec128& fail(uint32_t v) { return be32(lr128::failAddress, v); }
  Rec128& speeds(uint32_t read, uint32_t write) { be32(lr128::readSpeed, read); return be32(lr128::writeSpeed, write); }
  // Copy and compare times have 16 bits here, against 32 in Rec256. A larger argument wraps before
  // it is stored: 70000 becomes 4464.
  Rec128& times(uint32_t run, uint16_t copy, uint16_t compare) {
    be32(lr128::runTime, run); be16(lr128::copyTime, copy); return be16(lr128::compareTime, compare);
  }
  Rec128& usb(uint16_t vid, uint16_t pid) { be16(lr128::VID, vid); return be16(lr128::PID, pid); }
  Rec128& loops(uint32_t loop, uint32_t read_loop, uint32_t errors) {
    be32(lr128::loop, loop); be32(lr128::readLoop, read_loop); return be32(lr128::errorCount, errors);
  }
  // The text is cut to 40 bytes, and at full length no zero follows it within the field. A shorter
  // text set later leaves the tail of the longer one in place.
  Rec128& text(const std::string& s) { return bytes(lr128::targetText, s.substr(0, 40)); }
  const uint8_t* data() const { return b.data(); }
};

// Works like Rec128 with the same defaults, but takes its offsets from lr256 and stores the low
// byte first: sector size 512 becomes 00 02 here and 02 00 there.
struct Rec256 {
  std::array<uint8_t, 256> b{};
  Rec256() { no(0).date(22, 8, 18, 10, 20, 30).port(3).sector(512); }
  Rec256& u8(size_t off, uint8_t v) { b[off] = v; return *this; }
  Rec256& le16(size_t off, uint16_t v) { put_LE_u16(&b[off], v); return *this; }
  Rec256& le32(size_t off, uint32_t v) { put_LE_u32(&b[off], v); return *this; }
  Rec256& le64(size_t off, uint64_t v) { put_LE_u64(&b[off], v); return *this; }
  Rec256& no(uint32_t v) { return le32(lr256::logNo, v); }
  // The date starts at byte 8 here, not at byte 4 as in Rec128; the year again counts from 2000.
  Rec256& date(int y, int mo, int d, int h, int mi, int s) {
    b[8] = uint8_t(y); b[9] = uint8_t(mo); b[10] = uint8_t(d);
    b[11] = uint8_t(h); b[12] = uint8_t(mi); b[13] = uint8_t(s);
    return *this;
  }
  Rec256& port(uint16_t v) { return le16(lr256::portNo, v); }
  Rec256& sector(uint16_t v) { return le16(lr256::sectorSize, v); }
  Rec256& fn(uint8_t v) { return u8(lr256::functionCode, v); }
  Rec256& target(uint8_t v) { return u8(lr256::targetType, v); }
  Rec256& result(uint8_t v) { return u8(lr256::result, v); }
  Rec256& status(uint8_t v) { return u8(lr256::LogStatus, v); }
  Rec256& mode(uint8_t v) { return u8(lr256::mode, v); }
  Rec256& wp(uint8_t v) { return u8(lr256::wpFlags, v); }
  Rec256& percent(uint8_t v) { return u8(lr256::testPercent, v); }
  Rec256& variant(uint8_t v, uint8_t sub) { u8(lr256::testVariant, v); return u8(lr256::testSubVariant, sub); }
  // Capacity, data size and fail address take 64 bits here, so values above 4294967295 can be
  // tested only with this record.
  Rec256& capacity(uint64_t v) { return le64(lr256::capacity, v); }
  Rec256& data(uint64_t v) { return le64(lr256::dataSize, v); }
  Rec256& fail(uint64_t v) { return le64(lr256::failAddress, v); }
  Rec256& speeds(uint32_t read, uint32_t write) { le32(lr256::readSpeed, read); return le32(lr256::writeSpeed, write); }
  Rec256& times(uint32_t run, uint32_t copy, uint32_t compare) {
    le32(lr256::runTime, run); le32(lr256::copyTime, copy); return le32(lr256::compareTime, compare);
  }
  Rec256& usb(uint16_t vid, uint16_t pid) { le16(lr256::VID, vid); return le16(lr256::PID, pid); }
  Rec256& loops(uint32_t loop, uint32_t read_loop, uint32_t errors) {
    le32(lr256::loop, loop); le32(lr256::readLoop, read_loop); return le32(lr256::errorCount, errors);
  }
  Rec256& text(const std::string& s) {
    // The length is capped at 40 but never raised to it, since reading past the end of a shorter
    // string would be undefined.
    std::memcpy(&b[lr256::targetText], s.data(), s.size() < 40 ? s.size() : 40);
    return *this;
  }
  // The pointer leads into b itself: it is valid only while the record lives, and later setter
  // calls show through it.
  const uint8_t* data() const { return b.data(); }
};
