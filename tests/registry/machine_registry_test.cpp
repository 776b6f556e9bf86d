// The machine registry without a window: slots taken by the scan and by
// arrivals, removal by path, retries of a device that will not open, the
// polling timers' plan, machines filed into the database file with their
// icons, and the close that saves explicitly and tells when it cannot.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/hooks.h"
#include "main/machine_registry.h"
#include "registry_test_support.h"
#include "tests/fake_hid.h"

namespace {

// The board as the registry sees it: icons by the record they show, the
// online state of each, the waits asked for and the times the timers were told.
struct FakeBoard : MachineRegistryHost {
  struct Later {
    int delay_ms;
    std::function<void()> call;
  };
  std::vector<std::string> icon_ids;   // the machine ID of each icon put up
  std::vector<int> online;             // per icon: -1 never shown, 0 offline, 1 online
  std::vector<int32_t> shown_machine;  // per icon: the machine index last shown
  std::vector<Later> later;
  int changes = 0;
  int capacity = MACHINE_SLOTS;
  char tokens[MACHINE_SLOTS] = {};  // the icon records' stand-ins: only their addresses count

  int add_machine_icon(const MACHINE_INFO& record) override {
    if (int(icon_ids.size()) >= capacity) return -1;
    icon_ids.push_back(record.machineID());
    online.push_back(-1);
    shown_machine.push_back(-1);
    return int(icon_ids.size()) - 1;
  }
  MACHINE_DISPLAY_ICON* display_icon(int icon) override { return reinterpret_cast<MACHINE_DISPLAY_ICON*>(&tokens[icon]); }
  void show_icon(int icon, bool on, int32_t machine_index) override {
    online[size_t(icon)] = on ? 1 : 0;
    shown_machine[size_t(icon)] = machine_index;
  }
  void run_later(int delay_ms, std::function<void()> call) override { later.push_back({delay_ms, std::move(call)}); }
  void machines_changed() override { ++changes; }

  // Runs the waits in the order asked, also those asked meanwhile; their delays.
  std::vector<int> run_all_later() {
    std::vector<int> delays;
    while (!later.empty()) {
      Later next = std::move(later.front());
      later.erase(later.begin());
      delays.push_back(next.delay_ms);
      next.call();
    }
    return delays;
  }
};

class MachineRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks().hid_backend.set(returning(&backend));
    make_folder(scratch.file("DATABASE"));
    make_folder(scratch.file("DEBUG_SESSION"));
    fresh_registry();
  }
  void TearDown() override {
    registry.reset();
    hooks().hid_backend.clear();
  }

  // A registry as the program's next run makes it (the one before is closed first).
  void fresh_registry() {
    registry.reset();
    registry = std::make_unique<MachineRegistry>(board, &MachineRegistryTest::on_event, this);
    receiver = registry.get();
    registry->database_folder = scratch.file("DATABASE");
    registry->debug_folder = scratch.file("DEBUG_SESSION");
    board.icon_ids.clear();
    board.online.clear();
    board.shown_machine.clear();
  }

  static void on_event(void* context, int32_t machine_index, uint32_t code, uint32_t argument, uint8_t* data) {
    // The registry in hand, also while it closes in its destructor.
    static_cast<MachineRegistryTest*>(context)->receiver->machine_event(machine_index, code, argument, data);
  }

  std::string database_path() const { return scratch.file("DATABASE/VARO_DOR_QM24.DB4"); }

  DATABASE_RESULT open() {
    DATABASE_RESULT r = registry->open_database(database_path(), "/nonexistent/program");
    messages.messages.clear();  // the pictures drawn in place of the missing ones
    return r;
  }

  MACHINE& identify(int machine, const std::string& id) {
    MACHINE& m = *registry->machines[size_t(machine)];
    m.machineInfo->set_text(mi::machineID, mi::machineID_width, id);
    m.machineInfo->set_text(mi::modelName, mi::modelName_width, "QM24B");
    registry->machine_event(machine, EVENT_IDENTIFIED, 4, m.machineInfo->data());
    return m;
  }

  HidDeviceEntry family(const std::string& path, size_t product = 0) const {
    return {path, portwatch::kVendorId, portwatch::kProductIds[product]};
  }

  ScratchFolder scratch;
  MessageRecorder messages;
  FakeBackend backend;
  FakeBoard board;
  std::unique_ptr<MachineRegistry> registry;
  MachineRegistry* receiver = nullptr;
};

TEST_F(MachineRegistryTest, TheScanTakesSlotsInProductOrderAndBindsTheFirstFreeMachines) {
  ASSERT_GE(portwatch::kProductIdCount, 2u);
  backend.devices = {family("/dev/b", 1), family("/dev/a", 0),
                     {"/dev/x", uint16_t(portwatch::kVendorId + 1), portwatch::kProductIds[0]}};
  registry->scan_for_machines();
  MachineRegistry& r = *registry;
  EXPECT_EQ(r.slot_count, 2);
  ASSERT_NE(r.hid_slots[0], nullptr);
  ASSERT_NE(r.hid_slots[1], nullptr);
  EXPECT_STREQ(r.hid_slots[0]->device_path, "/dev/a");
  EXPECT_STREQ(r.hid_slots[1]->device_path, "/dev/b");
  EXPECT_EQ(r.slot_active[0], 1);
  EXPECT_EQ(r.slot_active[1], 1);
  EXPECT_EQ(r.machines[0]->connected, 1);
  EXPECT_EQ(r.machines[0]->FM_NO, 0);
  EXPECT_EQ(r.machines[1]->FM_NO, 1);
  EXPECT_EQ(r.machines[2]->connected, 0);
  EXPECT_EQ(board.changes, 2);
  // Each slot's first report is the one-byte "R".
  ASSERT_EQ(backend.opened.size(), 2u);
  for (FakeDevice* device : backend.opened) {
    ASSERT_EQ(device->writes.size(), 1u);
    std::vector<uint8_t> r_report(HID_REPORT_SIZE, 0);
    r_report[1] = 'R';
    EXPECT_EQ(device->writes[0], r_report);
  }
}

TEST_F(MachineRegistryTest, ArrivalAndRemovalByPath) {
  backend.devices = {family("/dev/a"), family("/dev/b"),
                     {"/dev/x", uint16_t(portwatch::kVendorId + 1), portwatch::kProductIds[0]}};
  MachineRegistry& r = *registry;
  r.scan_for_machines();
  ASSERT_EQ(r.slot_count, 2);
  // A path already held and a foreign device change nothing.
  r.device_arrived("/dev/a");
  r.device_arrived("/dev/x");
  EXPECT_EQ(r.slot_count, 2);
  EXPECT_EQ(backend.opened.size(), 2u);
  EXPECT_EQ(r.machines[2]->connected, 0);
  EXPECT_TRUE(board.later.empty());
  // Removal matches ignoring case; the slot count stays.
  r.device_removed("/DEV/A");
  EXPECT_EQ(r.hid_slots[0], nullptr);
  EXPECT_EQ(r.slot_active[0], 0);
  EXPECT_EQ(r.machines[0]->connected, 0);
  EXPECT_EQ(r.machines[1]->connected, 1);
  EXPECT_EQ(r.slot_count, 2);
  r.device_removed("/dev/unknown");
  EXPECT_EQ(r.machines[1]->connected, 1);
  // Plugged in again: the first free slot below the count, the first free machine.
  r.device_arrived("/dev/a");
  ASSERT_NE(r.hid_slots[0], nullptr);
  EXPECT_EQ(r.slot_count, 2);
  EXPECT_EQ(r.machines[0]->connected, 1);
  EXPECT_EQ(r.machines[0]->FM_NO, 0);
  // A free machine with a stale slot number is not taken for the one bound there.
  r.device_removed("/dev/a");
  r.machines[3]->FM_NO = 1;
  r.device_removed("/dev/b");
  EXPECT_EQ(r.machines[1]->connected, 0);
}

TEST_F(MachineRegistryTest, RemovalPrefersTheExactPathOverOneDifferingInCase) {
  backend.devices = {family("/bus/0001-0001-a.hid"), family("/bus/0001-0001-A.hid")};
  registry->scan_for_machines();
  ASSERT_EQ(registry->slot_count, 2);
  EXPECT_EQ(registry->find_slot_by_path("/bus/0001-0001-A.hid"), 1);
  EXPECT_EQ(registry->find_slot_by_path("/BUS/0001-0001-A.HID"), 0);
  registry->device_removed("/bus/0001-0001-A.hid");
  EXPECT_NE(registry->hid_slots[0], nullptr);
  EXPECT_EQ(registry->hid_slots[1], nullptr);
  EXPECT_EQ(registry->machines[0]->connected, 1);
  EXPECT_EQ(registry->machines[1]->connected, 0);
}

TEST_F(MachineRegistryTest, AnArrivalThatWillNotOpenIsTriedFromTheLoopThenNamedOnce) {
  backend.devices = {family("/dev/hidraw4"), family("/dev/hidraw5"), family("/dev/hidraw6")};
  backend.refuse = {{"/dev/hidraw4", EACCES}, {"/dev/hidraw5", ECONNREFUSED}, {"/dev/hidraw6", ECONNREFUSED}};
  MachineRegistry& r = *registry;
  r.device_arrived("/dev/hidraw4");
  EXPECT_EQ(backend.tries["/dev/hidraw4"], 1);
  EXPECT_EQ(r.open_retries.count("/dev/hidraw4"), 1u);
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(board.run_all_later(), (std::vector<int>{50, 200, 500, 1000}));
  EXPECT_EQ(backend.tries["/dev/hidraw4"], 5);
  EXPECT_TRUE(r.open_retries.empty());
  EXPECT_EQ(r.slot_count, 0);
  EXPECT_EQ(r.hid_slots[0], nullptr);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].first, "Warning");
  EXPECT_EQ(messages.messages[0].second.rfind("Cannot open the machine at /dev/hidraw4: Permission denied.\n\n", 0), 0u)
      << messages.messages[0].second;
  // The same node again: tried as often, told no more.
  r.device_arrived("/dev/hidraw4");
  board.run_all_later();
  EXPECT_EQ(backend.tries["/dev/hidraw4"], 10);
  EXPECT_EQ(messages.messages.size(), 1u);
  // A refusal not for lack of permission is let go silently; one unplugged meanwhile is not tried again.
  r.device_arrived("/dev/hidraw5");
  r.device_arrived("/dev/hidraw6");
  r.device_removed("/dev/hidraw6");
  board.run_all_later();
  EXPECT_EQ(backend.tries["/dev/hidraw5"], 5);
  EXPECT_EQ(backend.tries["/dev/hidraw6"], 1);
  EXPECT_EQ(messages.messages.size(), 1u);
  // A retry that comes due after the close opens nothing.
  r.device_arrived("/dev/hidraw6");
  backend.refuse.erase("/dev/hidraw6");
  ASSERT_EQ(board.later.size(), 1u);
  r.close_machines();
  board.run_all_later();
  EXPECT_EQ(backend.tries["/dev/hidraw6"], 2);
  EXPECT_EQ(r.slot_count, 0);
}

TEST_F(MachineRegistryTest, ThePollingPlanFollowsTheEnginesAndTheReplies) {
  FakeClock clock;
  hooks().clock.set(returning(&clock));
  struct Uninstall {
    ~Uninstall() { hooks().clock.clear(); }
  } uninstall;
  MachineRegistry& r = *registry;
  PollingPlan idle = r.polling_plan();
  EXPECT_FALSE(idle.input_poll);
  EXPECT_EQ(idle.engine, PollingPlan::Engine::rest);

  backend.devices = {family("/dev/a")};
  r.scan_for_machines();
  r.poll_machines();
  r.poll_machines();
  // The engine waits a moment before it asks: one wake, no input poll.
  PollingPlan waiting = r.polling_plan();
  EXPECT_FALSE(waiting.input_poll);
  ASSERT_EQ(waiting.engine, PollingPlan::Engine::wake_once);
  EXPECT_GT(waiting.wake_ms, 0u);
  // Woken as the plan says, the engine asks when its wait is over.
  for (int i = 0; i < 10; ++i) {
    const PollingPlan plan = r.polling_plan();
    if (plan.engine == PollingPlan::Engine::rest) break;
    if (plan.engine == PollingPlan::Engine::wake_once) clock.advance_ms(plan.wake_ms);
    r.poll_machines();
  }
  // The first command went out: the engine rests and the input poll waits for the reply.
  ASSERT_EQ(r.hid_slots[0]->command_outstanding, 1);
  ASSERT_GE(backend.opened[0]->writes.size(), 2u);  // "R" and the command
  PollingPlan outstanding = r.polling_plan();
  EXPECT_TRUE(outstanding.input_poll);
  EXPECT_EQ(outstanding.engine, PollingPlan::Engine::rest);
  r.receive_input();  // nothing came in
  EXPECT_EQ(r.polling_plan().engine, PollingPlan::Engine::rest);
  backend.opened[0]->reads.push_back(shortest_reply_report());
  r.receive_input();
  EXPECT_TRUE(r.hid_slots[0]->message_waiting());
  EXPECT_EQ(r.polling_plan().engine, PollingPlan::Engine::every_tick);
  r.poll_machines();
  EXPECT_FALSE(r.hid_slots[0]->message_waiting());
  EXPECT_EQ(r.hid_slots[0]->command_outstanding, 0);
  // Released, the machine needs no tick.
  r.device_removed("/dev/a");
  EXPECT_EQ(r.polling_plan().engine, PollingPlan::Engine::rest);
  EXPECT_FALSE(r.polling_plan().input_poll);
}

TEST_F(MachineRegistryTest, IdentifiedMachinesAreFiledAtOnceAndShownOnTheirIcons) {
  ASSERT_EQ(open(), DATABASE_PASS);
  EXPECT_TRUE(board.icon_ids.empty());
  MACHINE& first = identify(0, "M-0");
  identify(1, "M-1");
  EXPECT_EQ(board.icon_ids, (std::vector<std::string>{"M-0", "M-1"}));
  EXPECT_EQ(first.icon_index, 0);
  EXPECT_EQ(first.display_icon, board.display_icon(0));
  // The file holds both at once.
  std::vector<uint8_t> bytes = file_bytes(database_path());
  ASSERT_EQ(bytes.size(), SYSTEM_DATABASE::FILE_SIZE);
  EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET], 1);
  EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET + MACHINE_INFO::SIZE], 1);
  EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET + 2 * MACHINE_INFO::SIZE], 0);
  // The same machine on another object keeps its icon; the clock and the
  // disconnection switch that icon for the machine shown.
  MACHINE& again = identify(4, "M-1");
  EXPECT_EQ(board.icon_ids.size(), 2u);
  EXPECT_EQ(again.icon_index, 1);
  registry->machine_event(4, EVENT_CLOCK_SET, 0, nullptr);
  EXPECT_EQ(board.online, (std::vector<int>{-1, 1}));
  EXPECT_EQ(board.shown_machine[1], 4);
  registry->machine_event(4, EVENT_DISCONNECTED, 0, nullptr);
  EXPECT_EQ(board.online, (std::vector<int>{-1, 0}));
  EXPECT_EQ(registry->icon_record(1)->machineID(), "M-1");
  EXPECT_EQ(registry->icon_record(2), nullptr);
  EXPECT_EQ(registry->icon_record(-1), nullptr);
}

TEST_F(MachineRegistryTest, ANinthMachineIsRefusedAndForgetsTheIconOfItsPredecessor) {
  ASSERT_EQ(open(), DATABASE_PASS);
  for (int i = 0; i < 8; ++i) identify(i, "M-" + std::to_string(i));
  std::vector<uint8_t> full = file_bytes(database_path());
  MACHINE& m = *registry->machines[9];
  m.icon_index = 3;
  m.display_icon = board.display_icon(3);
  identify(9, "M-new");
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0], std::make_pair(std::string("Message"), std::string("Can't add machine !")));
  EXPECT_EQ(m.icon_index, -1);
  EXPECT_EQ(m.display_icon, nullptr);
  registry->machine_event(9, EVENT_CLOCK_SET, 0, nullptr);
  EXPECT_EQ(board.online[3], -1);
  EXPECT_EQ(board.icon_ids.size(), 8u);
  EXPECT_EQ(file_bytes(database_path()), full);
}

TEST_F(MachineRegistryTest, StoredMachinesGetTheirIconsAtOpenAndADamagedFileNone) {
  ASSERT_EQ(open(), DATABASE_PASS);
  identify(0, "M-0");
  identify(1, "M-1");
  identify(2, "M-2");
  fresh_registry();
  ASSERT_EQ(open(), DATABASE_PASS);
  EXPECT_EQ(board.icon_ids, (std::vector<std::string>{"M-0", "M-1", "M-2"}));
  EXPECT_EQ(registry->icon_record(2)->machineID(), "M-2");
  EXPECT_EQ(registry->icon_of_record[2], 2);

  std::vector<uint8_t> damaged(5000, 'q');
  put_file(database_path(), damaged);
  fresh_registry();
  EXPECT_EQ(open(), DATABASE_WRONG_TITLE);
  EXPECT_TRUE(board.icon_ids.empty());
  registry->close_machines();
  EXPECT_TRUE(messages.messages.empty());  // nothing changed, nothing to save
  EXPECT_EQ(file_bytes(database_path()), damaged);
}

TEST_F(MachineRegistryTest, TheCloseStoresTheIdentifiedMachinesReleasesAllAndSaves) {
  backend.devices = {family("/dev/a"), family("/dev/b")};
  ASSERT_EQ(open(), DATABASE_PASS);
  registry->scan_for_machines();
  MACHINE& m = identify(0, "M-0");
  m.machineInfo->set_text(mi::nickName, mi::nickName_width, std::string("Renamed"));
  EXPECT_EQ(file_bytes(database_path())[SYSTEM_DATABASE::RECORDS_OFFSET + mi::nickName], 0);
  registry->close_machines();
  EXPECT_TRUE(registry->machines_closed);
  EXPECT_EQ(registry->system_database, nullptr);
  EXPECT_EQ(registry->machines[0]->connected, 0);
  EXPECT_EQ(registry->machines[1]->connected, 0);  // never identified: stored nowhere, still released
  std::vector<uint8_t> bytes = file_bytes(database_path());
  ASSERT_EQ(bytes.size(), SYSTEM_DATABASE::FILE_SIZE);
  EXPECT_EQ(std::string(bytes.begin() + long(SYSTEM_DATABASE::RECORDS_OFFSET + mi::nickName),
                        bytes.begin() + long(SYSTEM_DATABASE::RECORDS_OFFSET + mi::nickName + 7)),
            "Renamed");
  EXPECT_EQ(bytes[SYSTEM_DATABASE::RECORDS_OFFSET + MACHINE_INFO::SIZE], 0);
  EXPECT_TRUE(messages.messages.empty());
  // A second close changes nothing.
  registry->close_machines();
  EXPECT_EQ(file_bytes(database_path()), bytes);
}

TEST_F(MachineRegistryTest, ACloseThatCannotSaveTellsTheOperatorAndLeavesWhatIsStored) {
  const std::string expected = "Can't save the machine database " + database_path() +
                               " (DATABASE_WRITE_FAIL). The file keeps the machines as they were at its last save.";
  enum class Cause { full_disk, folder_in_place };
  for (Cause cause : {Cause::full_disk, Cause::folder_in_place}) {
    SCOPED_TRACE(cause == Cause::full_disk ? "full disk" : "folder in the file's place");
    fresh_registry();
    std::filesystem::remove_all(scratch.file("DATABASE"));
    make_folder(scratch.file("DATABASE"));
    backend.devices = {family("/dev/a")};
    ASSERT_EQ(open(), DATABASE_PASS);
    registry->scan_for_machines();
    MACHINE& m = identify(0, "M-0");
    ASSERT_EQ(m.connected, 1);  // the close stores it again
    m.machineInfo->set_text(mi::nickName, mi::nickName_width, std::string("Renamed"));
    const std::vector<uint8_t> stored = file_bytes(database_path());
    ASSERT_EQ(stored.size(), SYSTEM_DATABASE::FILE_SIZE);
    if (cause == Cause::full_disk) {
      FileSizeLimit limit(4096);
      registry->close_machines();
    } else {
      std::filesystem::remove(database_path());
      std::filesystem::create_directories(database_path() + "/keep");
      registry->close_machines();
    }
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].first, "Message");
    EXPECT_EQ(messages.messages[0].second, expected);
    if (cause == Cause::full_disk) {
      EXPECT_EQ(file_bytes(database_path()), stored);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(database_path() + "/keep"));
    }
    // No temporary file is left beside it.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch.file("DATABASE"))) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1);
    messages.messages.clear();
  }
}

}  // namespace
