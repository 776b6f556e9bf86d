// The primitives of the port status view: the words, number formats and
// colours each port line can show, written from the port's stored record.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "link/wire.h"
#include "machine_window/c_locale.h"
#include "machine_window/port_display.h"

const char* const FS_TYPE_NAMES[14] = {"UNKNOWN", "FAT12", "FAT16", "FAT32", "NTFS",
                                       "EXT",     "exFAT", "HFS",  "HFS+",  "HFSX", "SquashFS", "XFS", "WS_POOL",
                                       "NULL"};

namespace {

bool is_warning_code(uint8_t chip_status) {
  return chip_status == 38 || chip_status == 39 || chip_status == 64 || chip_status == 65;
}

float rate(uint64_t value, uint32_t sectors_per_mb) {
  return sectors_per_mb == 0 ? 0.0f : float(value) / float(sectors_per_mb);
}

std::string mb_per_s_text(char letter, uint64_t value, uint32_t sectors_per_mb) {
  char text[64];
  std::snprintf(text, sizeof text, "%c%s MB/S", letter, speed_text(rate(value, sectors_per_mb)).c_str());
  return text;
}

}  // namespace

std::string speed_text(float value) {
  CLocaleScope c_locale;
  char text[48];
  std::snprintf(text, sizeof text, value < 10.0f ? "%04.2f" : "%04.1f", double(value));
  return text;
}

std::string size_text(const PORT_RECORD& r) {
  CLocaleScope c_locale;
  const uint32_t spm = r.sectorsPerMB();
  const float f = float(r.completeSector()) / float(spm != 0 ? spm : 2048u);
  char text[48];
  if (f >= 102400.0f || f >= 10240.0f) {
    std::snprintf(text, sizeof text, f >= 102400.0f ? "%.2f" : "%.3f", double(f / 1024.0f));
    text[std::strlen(text) - 1] = 'G';
  } else {
    std::snprintf(text, sizeof text, "%dM", int32_t(f));
  }
  return text;
}

void PortDisplay::set_text(uint32_t port, int which, const char* text) {
  if (!drawable(port)) return;
  PortLine& l = views_[port].line[which];
  if (l.text != text) {
    l.text = text;
    l.changed = true;
  }
}

void PortDisplay::set_colour(uint32_t port, int which, PortColour colour) {
  if (!drawable(port)) return;
  PortLine& l = views_[port].line[which];
  if (l.colour != colour) {
    l.colour = colour;
    l.changed = true;
  }
}

int32_t PortDisplay::mb(uint64_t field, const PORT_RECORD& r) const {
  return int32_t(uint32_t(field / r.sectorsPerMB()));
}

std::string PortDisplay::word_mb_text(const char* word, uint64_t field, const PORT_RECORD& r) const {
  char text[64];
  std::snprintf(text, sizeof text, wide_ ? "%-5s  %6dM" : "%-5s%6dM", word, mb(field, r));
  return text;
}

std::string PortDisplay::speed_size_text(char letter, const PORT_RECORD& r) const {
  char text[64];
  std::snprintf(text, sizeof text, wide_ ? "%c%s  %7s" : "%c%s%7s", letter,
                speed_text(rate(r.speed(), r.sectorsPerMB())).c_str(), size_text(r).c_str());
  return text;
}

// The size line; callers have checked sectorsPerMB.
void PortDisplay::write_size_line(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t f = function();
  if (f == 22) {
    char loop[16];
    std::snprintf(loop, sizeof loop, "L%d", int32_t(r.loop() + 1));
    set_text(port, 0, word_mb_text(loop, r.capacity(), r).c_str());
    return;
  }
  bool master_data = false;
  if (port == 0) {
    switch (f) {
      case 1: case 4: case 5: case 6: case 9: case 10: case 84: case 85: master_data = true; break;
      default: break;
    }
  }
  set_text(port, 0, word_mb_text("", master_data ? r.dataSize() : r.capacity(), r).c_str());
}

bool PortDisplay::show_sized_result(uint32_t port, PortColour colour, const char* bare_text) {
  set_colours(port, colour);
  if (store_[port].sectorsPerMB() == 0) {
    set_text(port, 1, bare_text);
    return false;
  }
  write_size_line(port);
  return true;
}

void PortDisplay::clear_port_display(uint32_t port) {
  set_colours(port, clWindowFrame);
  set_text(port, 0, " ");
  set_text(port, 1, " ");
}

void PortDisplay::clear_all_port_displays() {
  for (uint32_t p = 0; p < port_count_; ++p) clear_port_display(p);
}

void PortDisplay::show_port_master_ready(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() == 0) return;
  set_colours(port, clWindow);
  set_text(port, 0, word_mb_text("", r.capacity(), r).c_str());
  set_text(port, 1, word_mb_text("Ready", r.dataSize(), r).c_str());
}

void PortDisplay::show_port_ready(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() == 0) return;
  set_colours(port, clWindow);
  if (info_.flag_log_record_256() == 0) {
    set_text(port, 0, " ");
    set_text(port, 1, word_mb_text("Ready", r.capacity(), r).c_str());
  } else {
    set_text(port, 0, word_mb_text("", r.capacity(), r).c_str());
    set_text(port, 1, "   Ready");
  }
}

void PortDisplay::show_port_power_off(uint32_t port) {
  set_colours(port, clSkyBlue);
  set_text(port, 0, " ");
  set_text(port, 1, "Power OFF");
}

void PortDisplay::show_port_purge(uint32_t port) {
  set_colours(port, clSkyBlue);
  set_text(port, 0, " ");
  set_text(port, 1, "Purge...");
}

void PortDisplay::show_port_size_line(uint32_t port) {
  if (store_[port].sectorsPerMB() != 0) write_size_line(port);
}

void PortDisplay::show_port_progress(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() == 0) return;
  set_colours(port, clSkyBlue);
  write_size_line(port);
  const char* phase = r.readPhase() == 0 ? "Write" : r.comparePhase() != 0 ? "Comp" : "Read";
  set_text(port, 1, word_mb_text(phase, r.completeSector(), r).c_str());
}

void PortDisplay::show_port_erase_progress(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() == 0) return;
  set_colours(port, clSkyBlue);
  set_text(port, 0, word_mb_text("Erase", r.capacity(), r).c_str());
  char pattern[8];
  std::snprintf(pattern, sizeof pattern, "[%02X]", unsigned(r.erasePattern()));
  set_text(port, 1, word_mb_text(pattern, r.addr(), r).c_str());
}

void PortDisplay::show_port_read_speed(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() == 0) return;
  set_colour(port, 1, clSkyBlue);
  set_text(port, 1, speed_size_text('R', r).c_str());
}

void PortDisplay::show_port_write_speed(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() == 0) return;
  set_colour(port, 0, clSkyBlue);
  set_text(port, 0, speed_size_text('W', r).c_str());
  set_text(port, 1, " ");
}

// With no sector size the value lines stay blank: nothing to divide by.
void PortDisplay::show_port_test_fail(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint32_t spm = r.sectorsPerMB();
  set_colours(port, clRed);
  char text[64];
  switch (r.chipStatus()) {
    case 64:
      set_text(port, 0, "Low R.Speed");
      set_text(port, 1, spm ? mb_per_s_text('R', r.rSpeed(), spm).c_str() : " ");
      break;
    case 65:
      set_text(port, 0, "Low W.Speed");
      set_text(port, 1, spm ? mb_per_s_text('W', r.wSpeed(), spm).c_str() : " ");
      break;
    case 38:
    case 39:
      set_text(port, 0, r.chipStatus() == 38 ? "Over Capacity" : "Low Capacity");
      std::snprintf(text, sizeof text, "%s MB", speed_text(rate(r.capacity(), spm)).c_str());
      set_text(port, 1, spm ? text : " ");
      break;
    case 34:
    case 35:
    case 36:
      show_port_bad_usb(port);
      break;
    default:
      set_text(port, 0, "Bad !");
      std::snprintf(text, sizeof text, "LBA=%" PRIX64 "h", r.addr());
      set_text(port, 1, text);
      break;
  }
}

void PortDisplay::show_port_h3_fail(uint32_t port) { show_port_test_fail(port); }

void PortDisplay::show_port_test_pass(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  set_colours(port, clGreen);
  if (r.sectorsPerMB() == 0) return;
  set_text(port, 0, mb_per_s_text('W', r.wSpeed(), r.sectorsPerMB()).c_str());
  set_text(port, 1, mb_per_s_text('R', r.rSpeed(), r.sectorsPerMB()).c_str());
}

void PortDisplay::show_port_h3_pass(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  set_colour(port, 1, clGreen);
  if (r.sectorsPerMB() == 0) return;
  set_text(port, 1, mb_per_s_text('R', r.rSpeed(), r.sectorsPerMB()).c_str());
}

void PortDisplay::show_port_pass(uint32_t port, bool show_size) {
  const PORT_RECORD& r = store_[port];
  if (!show_sized_result(port, clGreen, "PASS !")) return;
  set_text(port, 1, show_size ? word_mb_text("PASS", r.completeSector(), r).c_str() : "PASS !");
}

void PortDisplay::show_port_fail(uint32_t port, bool show_size) {
  const PORT_RECORD& r = store_[port];
  if (!show_sized_result(port, is_warning_code(r.chipStatus()) ? clYellow : clRed, "FAIL !")) return;
  if (!show_size) {
    set_text(port, 1, "FAIL !");
    return;
  }
  const uint8_t f = function(), s = state();
  if (is_copy_job_function(f)) {
    if (is_working_state(s)) {
      set_text(port, 1, word_mb_text("FAIL", r.completeSector(), r).c_str());
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "FAIL(%" PRIX64 "h)", r.failAddress());
      set_text(port, 1, text);
    }
  } else {
    set_text(port, 1, word_mb_text("FAIL", r.addr(), r).c_str());
  }
}

void PortDisplay::show_port_erase_pass(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  set_colours(port, clGreen);
  set_text(port, 0, " ");
  if (r.sectorsPerMB() == 0) {
    set_text(port, 1, "PASS !");
    return;
  }
  set_text(port, 1, word_mb_text("PASS", r.capacity(), r).c_str());
}

void PortDisplay::show_port_erase_fail(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (show_sized_result(port, clRed, "FAIL !")) set_text(port, 1, word_mb_text("FAIL", r.addr(), r).c_str());
}

void PortDisplay::show_port_set_wp_pass(uint32_t port) {
  set_colour(port, 0, clGreen);
  set_colour(port, 1, clYellow);
  set_text(port, 0, "PASS");
  set_text(port, 1, "WriteProtect");
}

void PortDisplay::show_port_release_wp_pass(uint32_t port) {
  set_colours(port, clGreen);
  set_text(port, 0, "PASS");
  set_text(port, 1, "Writable");
}

void PortDisplay::show_port_write_protected(uint32_t port) {
  set_colour(port, 0, clGreen);
  set_colour(port, 1, clYellow);
  set_text(port, 0, " ");
  set_text(port, 1, "WriteProtect");
}

void PortDisplay::show_port_writable(uint32_t port) {
  set_colours(port, clGreen);
  set_text(port, 0, " ");
  set_text(port, 1, "Writable");
}

void PortDisplay::show_port_size_not_enough(uint32_t port) {
  if (store_[port].sectorsPerMB() == 0) return;
  set_colours(port, clRed);
  write_size_line(port);
  set_text(port, 1, wide_ ? "Size NotEnough" : "SizeNotEnough");
}

void PortDisplay::show_port_bad(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  set_colours(port, is_warning_code(r.chipStatus()) ? clYellow : clRed);
  set_text(port, 0, " ");
  char text[32];
  if (r.chipStatus() == 35 || r.chipStatus() == 36)
    std::snprintf(text, sizeof text, "BAD(USB 3)");
  else if (r.chipStatus() == 34)
    std::snprintf(text, sizeof text, "BAD(USB 2)");
  else
    std::snprintf(text, sizeof text, "BAD(%u)", unsigned(r.usbCardStatus()));
  set_text(port, 1, text);
}

void PortDisplay::show_port_empty(uint32_t port) {
  set_colours(port, clYellow);
  set_text(port, 0, " ");
  set_text(port, 1, "Empty !");
}

void PortDisplay::show_port_analyze(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  set_colours(port, clSkyBlue);
  set_text(port, 0, r.sectorsPerMB() == 0 ? " " : word_mb_text("", r.capacity(), r).c_str());
  set_text(port, 1, "Analyze...");
}

void PortDisplay::show_port_preparing(uint32_t port) {
  set_colours(port, clSkyBlue);
  set_text(port, 0, " ");
  set_text(port, 1, "Preparing...");
}

void PortDisplay::show_port_testing(uint32_t port) {
  set_colours(port, clSkyBlue);
  show_port_size_line(port);
  set_text(port, 1, "Testing...");
}

void PortDisplay::show_port_formatting(uint32_t port) {
  set_colours(port, clSkyBlue);
  show_port_size_line(port);
  set_text(port, 1, "Formating...");
}

void PortDisplay::show_port_capacity_pass(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (show_sized_result(port, clGreen, "PASS")) set_text(port, 1, word_mb_text("PASS", r.capacity(), r).c_str());
}

void PortDisplay::show_port_capacity_fail(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (show_sized_result(port, clRed, "FAIL !")) set_text(port, 1, word_mb_text("FAIL", r.realCapacity(), r).c_str());
}

void PortDisplay::show_port_check_signal(uint32_t port) {
  set_colours(port, clSkyBlue);
  set_text(port, 0, " ");
  set_text(port, 1, "Check Signal..");
}

void PortDisplay::show_port_signal_pass(uint32_t port) {
  set_colours(port, clGreen);
  set_text(port, 0, " ");
  set_text(port, 1, "PASS !");
}

void PortDisplay::show_port_bad_usb(uint32_t port) {
  const uint8_t fc = store_[port].chipStatus();
  set_colours(port, clRed);
  set_text(port, 0, " ");
  set_text(port, 1, fc == 35 ? "Bad USB3" : fc == 34 ? "Bad USB2" : fc == 36 ? "Bad USB2,3" : "FAIL !");
}

// The information boxes keep the narrow figures in either layout.
void PortDisplay::write_info_capacity_line(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  if (r.sectorsPerMB() != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "     %6dM", mb(r.capacity(), r));
    set_text(port, 0, text);
  } else {
    set_text(port, 0, " ");
  }
}

// Without a sector size the figures are left out and only the names remain.
void PortDisplay::show_port_device_info(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint32_t spm = r.sectorsPerMB();
  set_colours(port, clGreen);
  write_info_capacity_line(port);
  const uint8_t fs = r.fsType();
  if (fs >= 1 && fs <= 12) {
    const char* name = FS_TYPE_NAMES[fs];
    if (spm != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "     %6dM", mb(r.dataSize(), r));
      const size_t n = std::strlen(name), have = std::strlen(text);
      std::memcpy(text, name, n < have ? n : have);
      set_text(port, 1, text);
    } else {
      set_text(port, 1, name);
    }
  } else {
    set_text(port, 1, "UnknownFormat");
  }
}

void PortDisplay::show_port_wp_info(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const bool protected_ = r.writeProtect() >= 128;
  set_colour(port, 0, clGreen);
  set_colour(port, 1, protected_ ? clYellow : clGreen);
  write_info_capacity_line(port);
  set_text(port, 1, protected_ ? "Write Protect" : "Writable");
}
