// What each port shows for each kind of delivery: the decision tables that
// pick one primitive from the port's status, the function and the state.
#include "common/function_codes.h"
#include "link/wire.h"
#include "machine_window/port_display.h"

namespace {

// These statuses only say that the job on this port is over. They carry no verdict, so callers go
// on to read result or chipStatus to choose between pass and fail.
bool finished_status(uint8_t st) { return st == 52 || st == 127 || st == 128; }
// Callers answer these statuses by blanking the box. Tables that lack this test, such as
// table_r_info, draw 38 and 50 as bad.
bool removed_status(uint8_t st) { return st == 50 || st == 38; }
// In these states both copy-compare displays draw port 0 alone and leave the boxes of the other
// ports as they are.
bool reading_state(uint8_t s) { return s == 1 || s == 2 || s == 15 || s == 16 || s == 17; }

}  // namespace

// The colour is set before the status is looked at, so the box turns to the working colour even
// when the early return below leaves both texts as they were.
void PortDisplay::show_reading_master(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  set_colours(port, clSkyBlue);
  const uint8_t st = r.usbCardStatus();
  if (st == 80 || st == 5) {
    // Without sectors per megabyte there is no size to print, so the old texts stay until a record
    // brings the figure.
    if (r.sectorsPerMB() == 0) return;
    char text[64];
    // The field widths keep the line at a fixed length: 3800 gives "Source   3800M" (14
    // characters) in a wide box and "Source 3800M" (12) in a narrow one.
    std::snprintf(text, sizeof text, wide_ ? "Source %6dM" : "Source%5dM", mb(r.dataSize(), r));
    set_text(port, 0, text);
    set_text(port, 1, " ");
  } else {
    set_text(port, 0, " ");
    set_text(port, 1, "Reading...");
  }
}

void PortDisplay::show_wait_target(uint32_t port) {
  // Port 0 is left untouched here; only the target ports show whether they are ready.
  if (port == 0) return;
  const uint8_t st = store_[port].usbCardStatus();
  if (st == 80) {
    show_port_ready(port);
  } else if (st == 81) {
    show_port_size_not_enough(port);
  } else {
    // Only the texts are blanked for other statuses; the box keeps its previous colours.
    set_text(port, 0, " ");
    set_text(port, 1, " ");
  }
}

void PortDisplay::show_working(uint32_t port) {
  const uint8_t st = store_[port].usbCardStatus(), s = state(), f = function();
  // State 7 is settled before the general statuses, because status 5 would otherwise be drawn as a
  // pass further down. In this state a status other than 85 and 5 changes nothing.
  if (s == 7) {
    if (st == 85 || st == 5) show_port_power_off(port);
  } else if (st == 2 || st == 3 || st == 4) {
    // Must come before the plain status 5 test. With function 85 in state 13, status 5 still draws
    // progress; with function 1 in the same state it draws a pass.
    show_port_progress(port);
  } else if (st == 5 && s == 13 && (f == 5 || f == 85)) {
    show_port_progress(port);
  } else if (st == 5) {
    show_port_pass(port, true);
  } else if (st == 6) {
    show_port_fail(port, true);
  }
}

void PortDisplay::show_result(uint32_t port) {
  const uint8_t st = store_[port].usbCardStatus();
  if (st == 0 || st == 5) {
    show_port_pass(port, true);
  } else if (st == 6) {
    show_port_fail(port, true);
  } else if (st == 1 || st == 79) {
    // When the probe flag is not 1 the box is left as it is. The statuses 1 and 79 must still be
    // caught here, or they would fall through to the bad display at the end.
    if (info_.flag_support_probe_machine() == 1) show_port_empty(port);
  } else if (st == 81) {
    show_port_size_not_enough(port);
  } else {
    show_port_bad(port);
  }
}

void PortDisplay::show_async_copy_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus(), s = state();
  // The return applies to every port, so in states 1 and 2 the targets keep their boxes whatever
  // their status says.
  if (s == 1 || s == 2) {
    if (port == 0) show_port_progress(port);
    return;
  }
  if (!is_working_state(s)) return;
  if (removed_status(st)) {
    clear_port_display(port);
  } else if (st == 77) {
    show_port_pass(port, true);
  } else if (st == 9 || st == 12) {
    show_port_progress(port);
  } else if (finished_status(st)) {
    // A non-zero result passes before chipStatus is read, so code 17 matters only for a port that
    // did not pass. show_info_async_copy_port judges by chipStatus alone: result 1 with chipStatus
    // 17 is a pass here but "size not enough" there.
    if (r.result() != 0)
      show_port_pass(port, true);
    else if (r.chipStatus() == 17)
      show_port_size_not_enough(port);
    else
      show_port_fail(port, true);
  }
}

// Serves both the running updates and, through show_info_erase_port, the information replies, so a
// change here alters both.
void PortDisplay::show_erase_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus();
  if (!is_working_state(state())) return;
  if (st == 13 || st == 14 || st == 15 || st == 98) {
    show_port_erase_progress(port);
  } else if (removed_status(st)) {
    clear_port_display(port);
  } else if (finished_status(st)) {
    if (r.result() == 0)
      show_port_erase_fail(port);
    else
      show_port_erase_pass(port);
  }
}

void PortDisplay::show_h_test_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus(), f = function();
  if (!is_working_state(state())) return;
  if (st == 16 || st == 17 || st == 94 || st == 133 || st == 134) {
    // While the test runs, the step rather than the status picks the display; a step not listed
    // leaves the box as it is.
    const uint8_t step = r.testStep();
    if (step == 9 || step == 13)
      show_port_formatting(port);
    else if (step == 5)
      show_port_write_speed(port);
    else if (step == 6 || step == 7)
      show_port_read_speed(port);
  } else if (removed_status(st)) {
    clear_port_display(port);
  } else if (finished_status(st)) {
    // The function selects which pair of verdict displays is used. Of the functions that
    // update_port_by_function sends here, only 14 takes the second pair.
    const bool full_test = f == 15 || f == 32 || f == 74 || f == 75 || f == 86;
    if (full_test) {
      if (r.result() == 0)
        show_port_test_fail(port);
      else
        show_port_test_pass(port);
    } else {
      if (r.result() == 0)
        show_port_h3_fail(port);
      else
        show_port_h3_pass(port);
    }
  }
}

// As in the other tables with this state check, nothing is drawn outside a working state, so a
// finished box stays on view afterwards.
void PortDisplay::show_capacity_check_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus();
  if (!is_working_state(state())) return;
  if (removed_status(st)) {
    clear_port_display(port);
  } else if (st == 19 || st == 89) {
    show_port_testing(port);
  } else if (finished_status(st)) {
    if (r.result() == 0)
      show_port_capacity_fail(port);
    else
      show_port_capacity_pass(port);
  }
}

// usb_faults_finish: the statuses 34 and 35 end the job as well.
void PortDisplay::show_format_table(uint32_t port, bool usb_faults_finish) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus();
  if (!is_working_state(state())) return;
  if (removed_status(st)) {
    clear_port_display(port);
  } else if (st == 20) {
    // With status 34 and result 0, a running update draws a failure, while an information reply
    // (flag false) leaves the box alone.
    show_port_formatting(port);
  } else if (finished_status(st) || (usb_faults_finish && (st == 34 || st == 35))) {
    if (r.result() == 0)
      show_port_fail(port, false);
    else
      show_port_pass(port, false);
  }
}

void PortDisplay::show_format_port(uint32_t port) { show_format_table(port, true); }

// pass_kind: 0 set write protect, 1 release, 2 show the protection.
void PortDisplay::show_wp_table(uint32_t port, uint8_t testing_status, int pass_kind) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus();
  if (removed_status(st)) {
    clear_port_display(port);
  } else if (st == testing_status) {
    show_port_testing(port);
  } else if (finished_status(st) || st == 34 || st == 35 || st == 135) {
    // An absent card is tested before the result; otherwise an empty port, whose result may well
    // be 0, would be drawn as a failure.
    if (r.cardExist() == 0) {
      clear_port_display(port);
    } else if (r.result() == 0) {
      show_port_fail(port, false);
    } else if (pass_kind == 0) {
      show_port_set_wp_pass(port);
    } else if (pass_kind == 1) {
      show_port_release_wp_pass(port);
    } else {
      // The pass is drawn first and the protection second, so the protection text wins wherever
      // both write. The top bit of writeProtect decides: 128 shows as protected, 127 as writable.
      show_port_pass(port, false);
      if (r.writeProtect() >= 128)
        show_port_write_protected(port);
      else
        show_port_writable(port);
    }
  }
}

// Each wrapper pairs the status that means "still testing" for its job with the matching pass
// kind; the two numbers must be changed together. show_info_port also calls the set and release
// wrappers directly.
void PortDisplay::show_set_wp_port(uint32_t port) { show_wp_table(port, 136, 0); }
void PortDisplay::show_release_wp_port(uint32_t port) { show_wp_table(port, 137, 1); }
void PortDisplay::show_wp_info_port(uint32_t port) { show_wp_table(port, 138, 2); }

void PortDisplay::show_usb_signal_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t st = r.usbCardStatus();
  if (removed_status(st)) {
    clear_port_display(port);
  } else if (st == 141) {
    if (r.testStep() == 14)
      clear_port_display(port);
    else if (r.testStep() == 15)
      show_port_check_signal(port);
  } else if (finished_status(st)) {
    // The verdict comes from chipStatus, where 0 is the good value, and not from result, where 0
    // means failure in the other tables.
    if (r.chipStatus() == 0)
      show_port_signal_pass(port);
    else
      show_port_bad_usb(port);
  }
}

// Dispatches on the function byte of the stored machine status, so that status must be up to date
// before ports are drawn. A function not listed leaves the box unchanged; 21, for instance, is
// handled only in show_info_port.
void PortDisplay::update_port_by_function(uint32_t port) {
  switch (function()) {
    case 1: case 4: case 5: case 23: case 84: case 85: show_copy_compare_port(port); break;
    case 6: case 9: case 10: show_async_copy_port(port); break;
    case 11: case 12: case 13: show_erase_port(port); break;
    case 14: case 15: case 32: case 74: case 75: case 86: show_h_test_port(port); break;
    case 16: case 17: show_capacity_check_port(port); break;
    case 20: show_measure_speed_port(port); break;
    case 22: show_burn_in_port(port); break;
    case 24: case 25: case 26: show_format_port(port); break;
    case 79: show_usb_signal_port(port); break;
    case 80: show_set_wp_port(port); break;
    case 81: show_release_wp_port(port); break;
    case 82: show_wp_info_port(port); break;
    default: break;
  }
}

// Status 0 falls through to bad here, whereas table_m_info leaves the box alone for it.
void PortDisplay::table_m_copy(uint32_t port) {
  const uint8_t st = store_[port].usbCardStatus();
  if (st == 80 || st == 5) show_port_ready(port);
  else if (st >= 37 && st <= 44) clear_port_display(port);
  else if (st >= 1 && st <= 4) return;
  else if (st == 79) clear_port_display(port);
  else if (st == 81) show_port_size_not_enough(port);
  else show_port_bad(port);
}

// The result table of the information replies, but a burn-in whose chip failed shows bad whatever the status.
void PortDisplay::table_r_copy(uint32_t port) {
  const uint8_t f = function();
  if ((f == 22 || f == 23) && store_[port].chipStatus() == 7)
    show_port_bad(port);
  else
    table_r_info(port);
}

// Tests run from specific states to the general working state, and the first match wins. The state
// number is shown again for each port drawn.
void PortDisplay::show_copy_compare_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t s = state(), st = r.usbCardStatus();
  show_state_number(s);
  if (reading_state(s)) {
    if (port == 0) table_m_copy(port);
  } else if (s == 11 || s == 10) {
    clear_port_display(port);
  } else if (s == 3) {
    table_m_copy(port);
  } else if (s == 5) {
    return;
  } else if (s == 6) {
    table_r_copy(port);
  } else if (s == 7 && (st == 85 || st == 5)) {
    show_port_power_off(port);
  } else if (s == 8 && r.inWorking() != 0) {
    show_port_purge(port);
  } else if (is_working_state(s)) {
    // The statuses 82 to 87 must be held back from table_r_copy, which would end in the bad
    // display for them.
    if (st == 2 || st == 3 || st == 4) show_port_progress(port);
    else if (st >= 82 && st <= 87) return;
    else table_r_copy(port);
  }
}

// The phase is read from the life field rather than usbCardStatus, and an unlisted value leaves
// the box alone.
void PortDisplay::show_burn_in_port(uint32_t port) {
  PORT_RECORD& r = store_[port];
  if (!is_working_state(state())) return;
  switch (r.life()) {
    case 2: case 3: case 4:
      // Overwrites the stored record, not a copy, and has to precede the draw so that progress is
      // formed from the current address.
      r.set_u64(pr::completeSector, r.addr());
      show_port_progress(port);
      break;
    case 1: show_port_erase_progress(port); break;
    case 6: show_port_ready(port); break;
    case 5: show_port_power_off(port); break;
    case 7:
      if (r.chipStatus() == 0)
        show_port_pass(port, false);
      else
        show_port_fail(port, false);
      break;
    default: break;
  }
}

// Speed measurement has no port display of its own.
void PortDisplay::show_measure_speed_port(uint32_t) {}

// The letter is not used; the function alone decides. The two group tests come first, so the
// switch sees only functions that neither group claims.
void PortDisplay::show_info_port(uint8_t, uint32_t port) {
  const uint8_t f = function();
  if (is_copy_compare_function(f)) {
    show_info_copy_compare_port(port);
  } else if (is_async_copy_compare_function(f)) {
    show_info_async_copy_port(port);
  } else {
    switch (f) {
      case 24: case 25: case 26: case 58: show_info_format_port(port); break;
      case 11: case 12: case 13: case 45: case 46: case 47: case 48: case 70: case 89: show_info_erase_port(port); break;
      case 21: show_info_device_port(port); break;
      case 82: show_info_wp_port(port); break;
      case 80: show_set_wp_port(port); break;
      case 81: show_release_wp_port(port); break;
      default: break;
    }
  }
}

// Differs from table_m_copy in two ways: port 0 gets its own ready display, and status 0 leaves
// the box unchanged instead of showing bad.
void PortDisplay::table_m_info(uint32_t port) {
  const uint8_t st = store_[port].usbCardStatus();
  if (st == 80 || st == 5) {
    if (port == 0) show_port_master_ready(port);
    else show_port_ready(port);
  } else if (st >= 37 && st <= 44) clear_port_display(port);
  else if (st <= 4) return;
  else if (st == 79) clear_port_display(port);
  else if (st == 81) show_port_size_not_enough(port);
  else show_port_bad(port);
}

// Statuses 37 and 79 keep the present box, and whatever is not named ends as bad. It is also the
// fallback of table_r_copy, so changes here reach the running updates too.
void PortDisplay::table_r_info(uint32_t port) {
  const uint8_t st = store_[port].usbCardStatus();
  if (st == 0 || st == 5) show_port_pass(port, true);
  else if (st == 1) clear_port_display(port);
  else if (st == 81) show_port_size_not_enough(port);
  else if (st == 6) show_port_fail(port, true);
  else if (st == 37 || st == 79) return;
  else show_port_bad(port);
}

void PortDisplay::show_info_copy_compare_port(uint32_t port) {
  PORT_RECORD& r = store_[port];
  const uint8_t s = state(), st = r.usbCardStatus();
  if (reading_state(s)) {
    if (port == 0) show_port_progress(port);
    else r.clear();  // the targets' old figures go; their boxes stay as they are
  } else if (s == 11) {
    clear_port_display(port);
  } else if (s == 3) {
    table_m_info(port);
  } else if (s == 10 || s == 5) {
    return;
  } else if (s == 6) {
    table_r_info(port);
  } else if (s == 7) {
    if (st >= 82 && st <= 85) show_port_power_off(port);
  } else if (s == 8) {
    if (r.inWorking() != 0) show_port_purge(port);
  } else if (is_working_state(s)) {
    // Status 6 draws bad here and the fail display in the running updates. Status 5 has no branch,
    // so a port that passed keeps its box while others still work.
    if (st == 2 || st == 3 || st == 4) show_port_progress(port);
    else if (st >= 82 && st <= 85) show_port_power_off(port);
    else if (removed_status(st)) clear_port_display(port);
    else if (st == 6) show_port_bad(port);
  } else if (s == 18) {
    if (port == 0) show_port_bad(port);
    else clear_port_display(port);
  } else {
    // States not claimed above are treated as a result, using the variant that also checks the
    // chip of functions 22 and 23.
    table_r_copy(port);
  }
}

void PortDisplay::show_info_async_copy_port(uint32_t port) {
  const PORT_RECORD& r = store_[port];
  const uint8_t s = state(), st = r.usbCardStatus();
  if (s == 1 || s == 2) {
    if (port == 0) show_port_progress(port);
  } else if (s == 16) {
    if (port == 0) show_port_analyze(port);
  } else if (s == 15) {
    if (port == 0) show_port_preparing(port);
    else clear_port_display(port);
  } else if (s != 4) {
    return;
  } else if (st == 9 || st == 12) {
    show_port_progress(port);
  } else if (finished_status(st)) {
    if (r.chipStatus() == 0) show_port_pass(port, true);
    else if (r.chipStatus() == 17) show_port_size_not_enough(port);
    else show_port_fail(port, true);
  } else if (st >= 82 && st <= 86) {
    show_port_power_off(port);
  } else if (removed_status(st)) {
    clear_port_display(port);
  } else if (st == 0 || st == 5) {
    show_port_pass(port, true);
  }
}

void PortDisplay::show_info_format_port(uint32_t port) { show_format_table(port, false); }

void PortDisplay::show_info_erase_port(uint32_t port) { show_erase_port(port); }

// Presence alone decides: the status is not consulted, and a port without a card is blanked so
// that no earlier device's details remain.
void PortDisplay::show_info_device_port(uint32_t port) {
  if (store_[port].cardExist() != 0)
    show_port_device_info(port);
  else
    clear_port_display(port);
}

void PortDisplay::show_info_wp_port(uint32_t port) {
  if (store_[port].cardExist() != 0)
    show_port_wp_info(port);
  else
    clear_port_display(port);
}
