// "Get Info" end to end: the machine window's command, the engine's download
// from a simulated SD machine, the listing in the device-information window,
// and the repeats reported back to the machine that delivered them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hooks.h"
#include "machine_window/ui/form_device_info.h"
#include "machine_window/ui/machine_window_hooks.h"
#include "main/program_windows.h"
#include "sim/sim_device_info.h"
#include "tests/machine_window_ui/simulated_machine.h"
#include "tests/machine_window_ui/test_support.h"

namespace {

class GetInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    create_device_info_window();
    wire_device_info_window();
    window = FormAction_GetDeviceInfo();
    ASSERT_NE(window, nullptr);
    machine.run_cycles(3);
    ASSERT_TRUE(machine.form->is_machine_standby());
  }
  void TearDown() override {
    destroy_device_info_window();
    reset_hooks();
  }
  std::string memo() const { return window->Memo1->toPlainText().toStdString(); }
  // One download of the device information, as "Get Device Info." asks for it.
  void deliver() {
    machine.engine.flag_request_device_info = 1;
    machine.run_cycles(4);
  }

  ScratchFolder folder;
  MessageRecorder messages;
  SimulatedMachine machine{std::nullopt, FakeClock().local_time(), "sd"};
  TFormAction_GetDeviceInfo* window = nullptr;
};

TEST_F(GetInfo, TheCommandListsTheCardsOfTheSimulatedSdMachine) {
  ASSERT_EQ(machine.info.deviceType(), 10);
  EXPECT_EQ(machine.info.flag_same_byte_order(), 0);  // an old identification: big-endian
  window->appendFilePath = (folder.path() / "cards.txt").string();
  std::string listed;
  bool buttons_back = false;
  QTimer::singleShot(0, qApp, [&] {
    window->Button_doGetDeviceInfo->click();
    EXPECT_FALSE(window->Button_Exit->isEnabled());
    machine.run_cycles(4);
    listed = memo();
    buttons_back = window->Button_Exit->isEnabled();
    window->Button_Exit->click();
  });
  machine.form->GetInfo1Click();
  EXPECT_TRUE(buttons_back);
  EXPECT_NE(listed.find("Device Quantity = 16\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\n  1  7.40GB(15523840)    [003, SD, SL16G, 8.0  ]    2024-05   65536       \n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("\n  3  7.40GB(15523840)    [003, SD, SL16G, 8.0  ]    2024-05   65538       \n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("\n  4  Not Exist !\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("WARNING"), std::string::npos) << listed;
  EXPECT_EQ(machine.engine.flag_request_end_of_PC_operation, 1);
  std::string file;
  ASSERT_TRUE(read_whole_file((folder.path() / "cards.txt").string(), file));
  EXPECT_NE(file.find("  2  7.40GB(15523840)    [003, SD, SL16G, 8.0  ]    2024-05   65537       \r\r\n"),
            std::string::npos);
  EXPECT_TRUE(messages.messages.empty());
}

TEST_F(GetInfo, OnlyTheRecordsTheMachineDeliveredAreListed) {
  const std::string ids = (folder.path() / "ids.txt").string();
  window->choose_file = [&] { return ids; };
  window->serve(&machine.engine);
  window->FormActivate();
  window->Button_setCheck_ID_file->click();
  deliver();  // the whole block: 12 cards recorded, the buffer full of them
  ASSERT_EQ(window->idQty(), 12u);
  // a block that claims 5 cards but brings one; the rest of the buffer still
  // holds the earlier cards
  std::vector<uint8_t> data(64, 0);
  data[1] = 5;
  data[3] = 48;
  data[4] = 2;
  uint8_t* r = data.data() + 8;
  r[0] = 3;
  r[1] = 1;
  r[11] = 0x10;  // 16 sectors
  r[31] = 0x77;  // serial 0x77, big-endian
  r[32] = 0x07;  // year 2024, big-endian
  r[33] = 0xE8;
  machine.sim.requests.download_3d = SimMachine::make_download_block(data);
  deliver();
  const std::string text = memo();
  EXPECT_NE(text.find("Device Quantity = 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  1  0MB(16)"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n  2  "), std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
  EXPECT_EQ(window->idQty(), 13u);
  EXPECT_EQ(machine.engine.flag_request_repeat_ports, 0);
}

TEST_F(GetInfo, RepeatsGoToTheMachineThatDeliveredTheListing) {
  const std::string ids = (folder.path() / "ids.txt").string();
  ASSERT_TRUE(write_file_atomically(ids, "65537\n", 6));
  window->choose_file = [&] { return ids; };
  window->serve(&machine.engine);
  window->FormActivate();
  window->Button_setCheck_ID_file->click();
  // the window was opened again for another SD machine before the listing came
  MACHINE_INFO other_info = machine.info;
  COMMAND_MACHINE other(&other_info);
  window->serve(&other);
  window->FormActivate();
  ASSERT_TRUE(window->idCheckOn());
  deliver();
  EXPECT_NE(memo().find("  2  7.40GB(15523840)    [003, SD, SL16G, 8.0  ]    2024-05   65537        ===> WARNING !"),
            std::string::npos)
      << memo();
  EXPECT_EQ(other.flag_request_repeat_ports, 0);
  machine.run_cycles(3);
  EXPECT_EQ(machine.sim.requests.repeat_ports, std::vector<uint16_t>{2});
}

}  // namespace
