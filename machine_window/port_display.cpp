// The sink of the port status view: statuses, records, information replies and
// statistics, the function latch, the sensor and the menu enabling.
#include "machine_window/port_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The host pointer is stored before reset runs and reset does not touch it, so a window can move
// to another machine and keep its host. It may be null, so the calls to it below are guarded.
PortDisplay::PortDisplay(const MACHINE_INFO& info, PortDisplayHost* host) : host_(host) { reset(info); }

void PortDisplay::reset(const MACHINE_INFO& info) {
  info_ = info;
  max_device_qty_ = info.maxDeviceQty();
  // A machine with more ports than MAX_PORT_PER_MACHINE gets no boxes at all instead of a clipped
  // set. port_count_ is then 0 and the titles and state number stay as they are, but records are
  // still stored up to the limit.
  layout_built_ = max_device_qty_ <= MAX_PORT_PER_MACHINE;
  port_count_ = layout_built_ ? max_device_qty_ : 0;
  wide_ = info.machineType() == 2;
  same_byte_order_ = info.flag_same_byte_order() == 1;
  actions_supported_ = actions_supported(info);
  store_.clear();
  // Fresh views also have their changed flags down, so a reset is not reported as a change; a
  // window that keeps its widgets has to repaint them itself.
  for (auto& v : views_) v = PortView{};
  machine_status_.fill(0);
  current_function_ = 0;
  sensor_armed_ = false;
  dialog_shown_ = false;
  dialog_answer_ = 0;
  job_title_ = "JOB";
  second_title_.clear();
  job_title_changed_ = second_title_changed_ = false;
  state_number_ = " ";
  state_number_changed_ = false;
  menus_ = initial_menu_enabling(info);
  menus_changed_ = false;
  job_statistics_.fill(0);
  statistics_texts_ = JobStatisticsTexts{};
}

void PortDisplay::clear_changed() {
  for (uint32_t p = 0; p < MAX_PORT_PER_MACHINE; ++p) views_[p].line[0].changed = views_[p].line[1].changed = false;
  job_title_changed_ = second_title_changed_ = state_number_changed_ = menus_changed_ = false;
}

void PortDisplay::show_function_title(const uint8_t* status28) {
  if (!layout_built_) return;
  const JobTitle t = make_job_title(status28);
  if (t.title != job_title_) {
    job_title_ = t.title;
    job_title_changed_ = true;
  }
  // The second title goes one way here: once it reads Master, a later status without the master
  // mark leaves it standing, and reset empties it.
  if (t.master && second_title_ != "Master") {
    second_title_ = "Master";
    second_title_changed_ = true;
  }
}

void PortDisplay::show_job_statistics(const uint8_t* status28) {
  // With function code 0 the figures of the last job stay on view instead of being overwritten by
  // an idle status.
  if (status28[2] == 0) return;
  std::memcpy(job_statistics_.data(), status28, job_statistics_.size());
  make_job_statistics_texts(job_statistics_.data(), statistics_target_, statistics_texts_);
}

void PortDisplay::show_state_number(int32_t n) {
  if (!layout_built_) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(n));
  if (state_number_ != text) {
    state_number_ = text;
    state_number_changed_ = true;
  }
}

void PortDisplay::set_menus(const MachineMenuEnabling& m) {
  if (!(m == menus_)) {
    menus_ = m;
    menus_changed_ = true;
  }
}

uint32_t PortDisplay::store_port_data(uint32_t format, uint32_t first, bool show, const uint8_t* records,
                                      uint32_t count, uint32_t record_bytes) {
  const uint32_t limit = std::min(max_device_qty_, MAX_PORT_PER_MACHINE);
  if (first >= limit) return 0;
  // first is below limit here, so the subtraction cannot wrap. With limit 16, first 14 and count
  // 5, two records remain.
  count = std::min(count, limit - first);
  const uint32_t size = port_update_size(format);
  // Only what the reply really held is read; an unknown format reads nothing.
  if (size != 0) count = records == nullptr ? 0 : std::min(count, record_bytes / size);
  // An unknown format merges nothing but keeps its clipped count, so its ports can still be
  // redrawn from the records already stored.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t port = first + i;
    if (size != 0) merge_port_update(format, records + size_t(i) * size, same_byte_order_, store_[port]);
    if (show) update_port_by_function(port);
  }
  return count;
}

void PortDisplay::store_port_info_records(const PORT_DATA& port_data, const uint8_t* data, uint32_t data_length) {
  if (data == nullptr || data_length < 4) return;
  const uint8_t letter = data[0];
  // Function and state are taken over before the port range is checked, so they change even when
  // the reply brings no usable record. The function latch is left to take_status.
  machine_status_[2] = data[2];
  machine_status_[3] = data[3];
  const uint32_t limit = std::min(max_device_qty_, MAX_PORT_PER_MACHINE);
  if (port_data.first_port >= limit) return;
  uint32_t count = std::min(port_data.record_count, limit - port_data.first_port);
  const uint32_t offset = port_info_records_offset(letter), size = port_info_record_size(letter);
  // The length is compared with the offset first because the unsigned subtraction would wrap on a
  // short reply. For letter 'A' and 80 bytes, (80 - 24) / 28 gives 2 whole records.
  if (size != 0) count = data_length < offset ? 0 : std::min(count, (data_length - offset) / size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t port = port_data.first_port + i;
    if (size != 0) merge_port_info_record(letter, data + offset + size_t(i) * size, same_byte_order_, store_[port]);
    show_info_port(letter, port);
  }
}

void PortDisplay::draw_each(uint32_t first, uint32_t count, void (PortDisplay::*draw)(uint32_t)) {
  for (uint32_t i = 0; i < count; ++i) (this->*draw)(first + i);
}

void PortDisplay::take_status(const uint8_t* status28) {
  // The status is copied into the same array each time because an open dialog holds a pointer to
  // it and sees new values through that pointer.
  std::memcpy(machine_status_.data(), status28, machine_status_.size());
  show_function_title(machine_status_.data());

  // The dialog does not block, so its answer is polled with each status. Answers 1 and 2 are
  // tested first and count even if the state has just left 6. Any other nonzero answer, or a state
  // other than 6, closes it without a request; answer 0 in state 6 leaves it open.
  if (dialog_shown_) {
    if (dialog_answer_ == 1 || dialog_answer_ == 2) {
      if (host_) {
        if (dialog_answer_ == 1)
          host_->request_continue();
        else
          host_->request_finish();
        host_->close_continue_dialog();
      }
      dialog_shown_ = false;
    } else if (dialog_answer_ != 0 || machine_status_[3] != 6) {
      if (host_) host_->close_continue_dialog();
      dialog_shown_ = false;
    }
  }

  const uint8_t code = machine_status_[2];
  // The latch takes the first nonzero code and holds it until a zero arrives. For codes 0, 5, 7, 0
  // it stays at 5 through the 7, and the boxes are blanked twice: at the 5 and at the last 0.
  if (current_function_ == 0 && code != 0) {
    current_function_ = code;
    clear_all_port_displays();
  } else if (current_function_ != 0 && code == 0) {
    current_function_ = 0;
    clear_all_port_displays();
  }

  if (info_.flag_support_probe_machine_sensor() != 0) {
    // Only a fall of this bit after it was seen set has an effect. For bit values 0, 1, 1, 0, 0
    // the picture is saved and the boxes blanked once, at the fourth status.
    if (machine_status_[5] & 0x08) {
      sensor_armed_ = true;
    } else if (sensor_armed_) {
      sensor_armed_ = false;
      if (host_ && layout_built_) host_->save_screen_picture();
      clear_all_port_displays();
    }
  }

  // Starting from the current menus keeps the entries not named below, and set_menus raises its
  // flag only if something differs. The test uses the latched function, not the code just
  // received.
  MachineMenuEnabling m = menus_;
  if (current_function_ == 0 || current_function_ == 29) {
    m.MENU_Machine = m.LogData = true;
    m.Action1 = m.GetInfo1 = actions_supported_;
  } else {
    m.MENU_Machine = m.LogData = m.Action1 = false;
  }
  set_menus(m);
}

void PortDisplay::on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) {
  const uint8_t* records = descriptor && descriptor->records ? descriptor->records : data;
  switch (kind) {
    case PORT_DATA_STATUS:
      // A descriptor that says the status is short means a damaged reply: keep the last one.
      if (data && !(descriptor && descriptor->data_length != 0 && descriptor->data_length < MACHINE_STATUS::SIZE))
        take_status(data);
      return;
    case PORT_DATA_RECORDS:
      if (!descriptor) return;
      // The sum is made in 64 bits because 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass. A
      // block reaching past the last port is refused whole here, while the display kinds further
      // down are clipped.
      if (uint64_t(descriptor->first_port) + descriptor->record_count > max_device_qty_) return;
      store_port_data(descriptor->record_type, descriptor->first_port, true, records, descriptor->record_count,
                      descriptor->record_bytes);
      return;
    case PORT_DATA_DEVICE_INFO:
      show_function_title(machine_status_.data());
      if (host_) host_->device_info_delivered(data, descriptor);
      return;
    case PORT_DATA_STATISTICS: {
      // Without a descriptor the packet is the whole reply the engine hands over.
      const size_t length = descriptor ? std::max(descriptor->data_length, descriptor->record_bytes) : 26;
      if (apply_statistics_packet(data, length, machine_status_.data())) show_job_statistics(machine_status_.data());
      return;
    }
    case PORT_DATA_CLEAR:
      store_.clear();
      clear_all_port_displays();
      return;
    case PORT_DATA_POWER_OFF:
      // Port 0 is left out, the port that the reading and waiting kinds draw as the master.
      for (uint32_t p = 1; p < port_count_; ++p) show_working(p);
      return;
    case PORT_DATA_PORT_INFO:
      if (!descriptor) return;
      store_port_info_records(*descriptor, records,
                              descriptor->data_length != 0 ? descriptor->data_length : descriptor->record_bytes);
      return;
    default:
      break;
  }

  // From here on the kinds share one path: store the records, then draw each port by kind. draw
  // stays null just for the two kinds that treat port 0 specially.
  void (PortDisplay::*draw)(uint32_t) = nullptr;
  switch (kind) {
    case PORT_DATA_READING_MASTER: break;
    case PORT_DATA_WAIT_TARGET: break;
    case PORT_DATA_WORKING: draw = &PortDisplay::show_working; break;
    case PORT_DATA_SHOW_RESULT: draw = &PortDisplay::show_result; break;
    case PORT_DATA_H_TEST: draw = &PortDisplay::show_h_test_port; break;
    case PORT_DATA_FORMAT: draw = &PortDisplay::show_format_port; break;
    case PORT_DATA_ERASE: draw = &PortDisplay::show_erase_port; break;
    case PORT_DATA_CAPACITY_CHECK: draw = &PortDisplay::show_capacity_check_port; break;
    case PORT_DATA_ASYNC_COPY: draw = &PortDisplay::show_async_copy_port; break;
    case PORT_DATA_SET_WRITE_PROTECT: draw = &PortDisplay::show_set_wp_port; break;
    case PORT_DATA_RELEASE_WRITE_PROTECT: draw = &PortDisplay::show_release_wp_port; break;
    case PORT_DATA_SHOW_PROTECT_INFO: draw = &PortDisplay::show_wp_info_port; break;
    case PORT_DATA_USB_SIGNAL: draw = &PortDisplay::show_usb_signal_port; break;
    default: return;  // kinds this window does not show
  }
  if (!descriptor) return;
  const uint32_t first = descriptor->first_port;
  // show is false because the kind chooses the drawing, not the running function. The returned
  // count is already clipped, so the loops below stay within the stored ports.
  const uint32_t count = store_port_data(descriptor->record_type, first, false, records, descriptor->record_count,
                                         descriptor->record_bytes);
  if (kind == PORT_DATA_READING_MASTER) {
    if (first == 0) show_reading_master(0);
  } else if (kind == PORT_DATA_WAIT_TARGET) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t port = first + i;
      if (port == 0)
        show_reading_master(port);
      else
        show_wait_target(port);
    }
  } else {
    draw_each(first, count, draw);
  }
  // The dialog opens after the results are drawn. The answer is zeroed before its address is
  // handed out, so an old 1 or 2 cannot be taken for a new one, and dialog_shown_ stops further
  // results from opening a second dialog.
  if (kind == PORT_DATA_SHOW_RESULT && info_.flag_support_PC_job() == 1 && !dialog_shown_) {
    dialog_answer_ = 0;
    dialog_shown_ = true;
    if (host_) host_->open_continue_dialog(machine_status_.data(), &dialog_answer_);
  }
}
