// Shared pieces of the machine window tests: a scratch folder as the current
// directory, a message recorder and machine records of the usual shapes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "common/machine_info.h"
#include "common/messages.h"

// A null caption or text is stored as an empty string, so a test can compare these fields without
// checking for null first.
struct RecordedMessage {
  std::string caption;
  std::string text;
  int flags = 0;
};

class MessageRecorder {
 public:
  // The presenter keeps a pointer to this recorder, so the object must stay where it was built
  // until its destructor runs. Every message is answered with IDOK, as if the user had confirmed
  // it.
  MessageRecorder() {
    hooks().message_presenter.set([this](const char* caption, const char* text, int flags) {
      messages.push_back({caption ? caption : "", text ? text : "", flags});
      return IDOK;
    });
  }
  // Clears the hook without putting back an earlier presenter, so two recorders should not
  // overlap.
  ~MessageRecorder() { hooks().message_presenter.clear(); }
  std::vector<RecordedMessage> messages;
};

// Runs a test inside a fresh folder with DATABASE in it.
class ScratchFolder {
 public:
  // Needs a running test, because the folder is named after the current suite and test. The
  // process id keeps parallel runs of the same test apart.
  ScratchFolder() {
    previous_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("pw_mwui_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    // A run that died early may have left a folder of this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "DATABASE");
    std::filesystem::current_path(path_);
  }
  ~ScratchFolder() {
    // The process must leave the folder before it is deleted, or its current directory would no
    // longer exist.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The defaults give 16 ports in rows of 8 and boards of 8; a test changes only the fields it is
// about.
struct MachineShape {
  uint8_t machine_type = 0;
  uint32_t ports = 16;
  uint8_t per_row = 8;
  uint32_t per_board = 8;
  uint8_t log = 1;
  uint8_t pc_job = 0;
  uint8_t wp_job = 0;
  uint8_t image_bank = 0;
  uint8_t sensor = 0;
  uint8_t device_type = 1;
  int major = 2, sub = 8, minor = 8;
  std::string id = "MID-0042";
  std::string nick = "Bench";
  std::string model = "DX-16";
  std::string version = "1.2.3";
};

// The three version numbers are signed in the shape and cast to unsigned, so a negative one would
// turn into a very large value.
inline MACHINE_INFO make_info(const MachineShape& s) {
  MACHINE_INFO info;
  info.set_u8(mi::machineType, s.machine_type);
  info.set_u8(mi::deviceType, s.device_type);
  info.set_u8(mi::support_LogRecord, s.log);
  info.set_u8(mi::portQty_per_Row, s.per_row);
  info.set_u32(mi::portQty_per_board, s.per_board);
  info.set_u32(mi::maxDeviceQty, s.ports);
  info.set_u8(mi::flag_support_PC_job, s.pc_job);
  info.set_u8(mi::flag_support_WP_job, s.wp_job);
  info.set_u8(mi::flag_support_one_Tarvik_Device, s.image_bank);
  info.set_u8(mi::flag_support_probe_machine_sensor, s.sensor);
  info.set_u8(mi::flag_same_byte_order, 1);
  info.set_u32(mi::controller_version_MAJOR, uint32_t(s.major));
  info.set_u32(mi::controller_version_SUB, uint32_t(s.sub));
  info.set_u32(mi::controller_version_MINOR, uint32_t(s.minor));
  info.set_text(mi::machineID, mi::machineID_width, s.id);
  info.set_text(mi::nickName, mi::nickName_width, s.nick);
  info.set_text(mi::modelName, mi::modelName_width, s.model);
  info.set_text(mi::version, mi::version_width, s.version);
  return info;
}

// A 28-byte status with function f, state s and option byte 5.
inline std::vector<uint8_t> make_status(uint8_t function, uint8_t state, uint8_t byte5 = 0) {
  // Bytes that are not set below stay zero.
  std::vector<uint8_t> st(28, 0);
  st[2] = function;
  st[3] = state;
  st[5] = byte5;
  return st;
}
