// The port status view of a machine window without any widget: the port record
// store, the texts and colours of both lines of every port box, the job title,
// the function latch, the menu enabling and the continue-or-finish decisions.
// The Qt window forwards every delivery here and copies what changed.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "common/machine_info.h"
#include "link/port_data.h"
#include "machine_window/function_names.h"
#include "machine_window/machine_layout.h"
#include "machine_window/port_colours.h"
#include "machine_window/port_record.h"

struct PortLine {
  std::string text = " ";
  PortColour colour = clWindow;
  bool changed = false;  // since the window last copied it
};

struct PortView {
  std::array<PortLine, 2> line;  // [0] the upper line, [1] the lower
};

// What the display asks of its window. Every call comes from inside
// on_machine_message, on the GUI thread.
class PortDisplayHost {
 public:
  virtual ~PortDisplayHost() = default;
  // The sensor fell: save a snapshot of the port boxes as they are now. The
  // window must copy the changed lines into its edits before it grabs the panel,
  // because the boxes are blanked right after this returns.
  virtual void save_screen_picture() {}
  // Show the continue-or-finish dialog without waiting; it writes its answer
  // (1 continue, 2 finish) into *answer and reads the status through status28.
  virtual void open_continue_dialog(const uint8_t* status28, uint32_t* answer) { (void)status28; (void)answer; }
  virtual void close_continue_dialog() {}
  virtual void request_continue() {}  // flag_request_continue := 1
  virtual void request_finish() {}    // flag_request_finish := 1
  // Kind 5 arrived (the title has already been shown again): build and show the listing.
  virtual void device_info_delivered(const uint8_t* data, const PORT_DATA* descriptor) { (void)data; (void)descriptor; }
};

class PortDisplay {
 public:
  explicit PortDisplay(const MACHINE_INFO& info, PortDisplayHost* host = nullptr);

  // A new machine: records, texts, latch and titles back to their state after a build.
  void reset(const MACHINE_INFO& info);
  void set_host(PortDisplayHost* host) { host_ = host; }

  // One delivery of the machine link. data is the 28-byte status for kind 1, the
  // statistics packet for kind 7 and the device information for kind 5; the
  // record kinds read their records through descriptor (records, record_bytes;
  // data_length for kind 33). descriptor->records may be null, then data is used.
  void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor);

  // --- state the window reads ---
  bool built() const { return layout_built_; }
  // Ports that have a box: 0 when the build stopped, else min(maxDeviceQty, 256).
  uint32_t port_count() const { return port_count_; }
  bool wide() const { return wide_; }
  const PortView& port_view(uint32_t port) const { return views_[port]; }
  const PortLine& line(uint32_t port, int which) const { return views_[port].line[which]; }
  const std::string& job_title() const { return job_title_; }
  const std::string& second_title() const { return second_title_; }
  bool job_title_changed() const { return job_title_changed_; }
  bool second_title_changed() const { return second_title_changed_; }
  const std::string& state_number_text() const { return state_number_; }
  bool state_number_changed() const { return state_number_changed_; }
  const MachineMenuEnabling& menus() const { return menus_; }
  bool menus_changed() const { return menus_changed_; }
  // After copying: forget every changed flag.
  void clear_changed();
  // Writes one line directly (tools and tests; the displays use the primitives).
  void set_line(uint32_t port, int which, const char* text, PortColour colour) {
    set_text(port, which, text);
    set_colour(port, which, colour);
  }

  const uint8_t* machine_status() const { return machine_status_.data(); }
  uint8_t function() const { return machine_status_[2]; }
  uint8_t state() const { return machine_status_[3]; }
  uint32_t current_function() const { return current_function_; }
  bool is_machine_standby() const { return layout_built_ && current_function_ == 0; }
  bool dialog_shown() const { return dialog_shown_; }
  uint32_t* dialog_answer_ptr() { return &dialog_answer_; }
  bool sensor_armed() const { return sensor_armed_; }
  const uint8_t* job_statistics() const { return job_statistics_.data(); }
  const JobStatisticsTexts& job_statistics_texts() const { return statistics_texts_; }
  void set_statistics_target(int32_t target) { statistics_target_ = target; }

  PortRecordStore& records() { return store_; }
  const PortRecordStore& records() const { return store_; }
  uint8_t* machine_status_mutable() { return machine_status_.data(); }

  // --- the operations of the sink (public so the diagnostic view and tests reach them) ---
  void show_function_title(const uint8_t* status28);
  void show_job_statistics(const uint8_t* status28);
  void show_state_number(int32_t n);
  // Merges count records (clipped to the ports we keep and to record_bytes) and
  // returns how many were merged; with show each is redrawn by the function.
  uint32_t store_port_data(uint32_t format, uint32_t first, bool show, const uint8_t* records, uint32_t count,
                           uint32_t record_bytes);
  void store_port_info_records(const PORT_DATA& port_data, const uint8_t* data, uint32_t data_length);

  // Primitives: each writes the lines of one port from its stored record.
  void clear_port_display(uint32_t port);
  void clear_all_port_displays();
  void show_port_master_ready(uint32_t port);
  void show_port_ready(uint32_t port);
  void show_port_power_off(uint32_t port);
  void show_port_purge(uint32_t port);
  void show_port_size_line(uint32_t port);
  void show_port_progress(uint32_t port);
  void show_port_erase_progress(uint32_t port);
  void show_port_read_speed(uint32_t port);
  void show_port_write_speed(uint32_t port);
  void show_port_test_fail(uint32_t port);
  void show_port_h3_fail(uint32_t port);
  void show_port_test_pass(uint32_t port);
  void show_port_h3_pass(uint32_t port);
  void show_port_pass(uint32_t port, bool show_size);
  void show_port_fail(uint32_t port, bool show_size);
  void show_port_erase_pass(uint32_t port);
  void show_port_erase_fail(uint32_t port);
  void show_port_set_wp_pass(uint32_t port);
  void show_port_release_wp_pass(uint32_t port);
  void show_port_write_protected(uint32_t port);
  void show_port_writable(uint32_t port);
  void show_port_size_not_enough(uint32_t port);
  void show_port_bad(uint32_t port);
  void show_port_empty(uint32_t port);
  void show_port_analyze(uint32_t port);
  void show_port_preparing(uint32_t port);
  void show_port_testing(uint32_t port);
  void show_port_formatting(uint32_t port);
  void show_port_capacity_pass(uint32_t port);
  void show_port_capacity_fail(uint32_t port);
  void show_port_check_signal(uint32_t port);
  void show_port_signal_pass(uint32_t port);
  void show_port_bad_usb(uint32_t port);
  void show_port_device_info(uint32_t port);
  void show_port_wp_info(uint32_t port);

  // Displays by job kind.
  void update_port_by_function(uint32_t port);
  void show_reading_master(uint32_t port);
  void show_wait_target(uint32_t port);
  void show_working(uint32_t port);
  void show_result(uint32_t port);
  void show_async_copy_port(uint32_t port);
  void show_erase_port(uint32_t port);
  void show_h_test_port(uint32_t port);
  void show_capacity_check_port(uint32_t port);
  void show_format_port(uint32_t port);
  void show_set_wp_port(uint32_t port);
  void show_release_wp_port(uint32_t port);
  void show_wp_info_port(uint32_t port);
  void show_usb_signal_port(uint32_t port);
  void show_copy_compare_port(uint32_t port);
  void show_burn_in_port(uint32_t port);
  void show_measure_speed_port(uint32_t port);

  // Displays of information replies.
  void show_info_port(uint8_t letter, uint32_t port);
  void show_info_copy_compare_port(uint32_t port);
  void show_info_async_copy_port(uint32_t port);
  void show_info_format_port(uint32_t port);
  void show_info_erase_port(uint32_t port);
  void show_info_device_port(uint32_t port);
  void show_info_wp_port(uint32_t port);

 private:
  void take_status(const uint8_t* status28);
  void set_menus(const MachineMenuEnabling& m);
  void draw_each(uint32_t first, uint32_t count, void (PortDisplay::*draw)(uint32_t));
  bool drawable(uint32_t port) const { return port < port_count_; }
  void set_text(uint32_t port, int which, const char* text);
  void set_colour(uint32_t port, int which, PortColour colour);
  void set_colours(uint32_t port, PortColour colour) {
    set_colour(port, 0, colour);
    set_colour(port, 1, colour);
  }
  int32_t mb(uint64_t field, const PORT_RECORD& r) const;
  // A word in five places, then the megabytes of field; wide boxes put two more blanks between.
  std::string word_mb_text(const char* word, uint64_t field, const PORT_RECORD& r) const;
  // Letter, speed and size of the read and write phases of a test.
  std::string speed_size_text(char letter, const PORT_RECORD& r) const;
  void write_size_line(uint32_t port);
  // A result box: the colour, then with a sector size the size line (true), without
  // one only bare_text on the lower line (false).
  bool show_sized_result(uint32_t port, PortColour colour, const char* bare_text);
  void write_info_capacity_line(uint32_t port);
  void show_wp_table(uint32_t port, uint8_t testing_status, int pass_kind);
  void show_format_table(uint32_t port, bool usb_faults_finish);
  void table_m_copy(uint32_t port);
  void table_r_copy(uint32_t port);
  void table_m_info(uint32_t port);
  void table_r_info(uint32_t port);

  MACHINE_INFO info_;
  PortDisplayHost* host_ = nullptr;
  bool layout_built_ = false;
  bool wide_ = false;
  bool same_byte_order_ = false;
  uint32_t max_device_qty_ = 0;
  uint32_t port_count_ = 0;
  bool actions_supported_ = false;

  PortRecordStore store_;
  std::array<PortView, MAX_PORT_PER_MACHINE> views_;
  std::array<uint8_t, 28> machine_status_{};
  uint32_t current_function_ = 0;
  bool sensor_armed_ = false;
  bool dialog_shown_ = false;
  uint32_t dialog_answer_ = 0;
  std::string job_title_ = "JOB";
  std::string second_title_;
  bool job_title_changed_ = false;
  bool second_title_changed_ = false;
  std::string state_number_ = " ";
  bool state_number_changed_ = false;
  MachineMenuEnabling menus_;
  bool menus_changed_ = false;
  std::array<uint8_t, 28> job_statistics_{};
  JobStatisticsTexts statistics_texts_;
  int32_t statistics_target_ = 0;
};

// The two number texts of the port lines.
std::string speed_text(float megabytes_per_second);
std::string size_text(const PORT_RECORD& record);
extern const char* const FS_TYPE_NAMES[14];
