// Every rectangle of a machine window, worked out from the machine's
// MACHINE_INFO alone, so the window only places widgets where this says.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "common/machine_info.h"
#include "machine_window/port_record.h"

struct LayoutRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t right() const { return left + width; }
  int32_t bottom() const { return top + height; }
  bool operator==(const LayoutRect&) const = default;
};

// The values of one build (pixels; font sizes in points).
struct MACHINE_WINDOW_LAYOUT {
  int32_t titleTop = 30;
  int32_t titleLeft = 10;
  int32_t titleWidth = 450;
  int32_t titleHeight = 30;
  int32_t secondTitleHeight = 12;
  int32_t boxGapX = 4;
  int32_t boxGapY = 16;
  int32_t gridTop = 112;
  int32_t gridLeft = 6;
  int32_t boxWidth = 135;
  int32_t boxHeight = 70;
  int32_t lineTop = 16;
  int32_t lineLeft = 2;
  int32_t lineWidth = 131;
  int32_t lineHeight = 25;
  int32_t boxFontSize = 12;
};

struct MachineLayout {
  // false when the machine has more than MAX_PORT_PER_MACHINE ports: the window
  // shows the message below and builds nothing else.
  bool built = false;
  static constexpr const char* too_many_ports_text = "Wrong (totalPortQty > MAX_PORT_PER_MACHINE)";

  int layout_type = 0;  // 1, 2, 3, or 0 for the default layout
  bool isLayoutType1 = false, isLayoutType2 = false, isMasterApart = false, hasImageBank = false;
  uint32_t port_count = 0;  // maxDeviceQty
  int32_t columns = 0;
  int32_t rows = 0;
  MACHINE_WINDOW_LAYOUT values;

  int32_t panel_width = 0, panel_height = 0;    // the panel, on the window
  int32_t window_width = 0, window_height = 0;  // when no position was loaded
  LayoutRect machine_box;                       // on the panel; all below are inside it
  std::string box_caption;                      // "%s(%s)" of nickname (or model) and version
  int32_t machine_box_font_size = 12;
  LayoutRect job_title;
  int32_t job_title_font_size = 24;
  LayoutRect second_title;
  int32_t second_title_font_size = 12;
  bool has_image_bank_box = false;
  LayoutRect image_bank_box;
  int32_t log_label_left = 0, log_label_top = 0;  // the label sizes itself to "Log:"
  bool log_visible = false;
  bool has_save_screen_button = false;
  LayoutRect save_screen_button;
  int32_t save_screen_font_size = 14;
  std::array<LayoutRect, MAX_PORT_PER_MACHINE> port_box{};  // ports 0 .. port_count-1
  std::array<std::string, MAX_PORT_PER_MACHINE> port_caption{};
  LayoutRect port_line1;  // inside a port box
  LayoutRect port_line2;

  // The log count edit and the hidden state edit follow the label's measured size.
  LayoutRect log_count_rect(int32_t label_width, int32_t label_height) const;
  LayoutRect state_number_rect(int32_t label_width, int32_t label_height) const;
};

// The centred window position when no position file was accepted.
void centre_window(int32_t screen_width, int32_t screen_height, int32_t window_width, int32_t window_height,
                   int32_t& left, int32_t& top);

MachineLayout make_machine_layout(const MACHINE_INFO& info);

// The menu decisions made at construction and by each status.
struct MachineMenuVisibility {
  bool System1 = false, LogData = false, Action1 = false, GetInfo1 = false, Download_SourceFiles = false,
       Run_Copy1 = false, Run_Compare1 = false, Run_CopyCompare1 = false, Run_CopyWriteProtect1 = false,
       Run_CopyCompareWriteProtect1 = false, CapacityCheck1 = false, SendFiles1 = false, NextJob = false;
  // Items never shown: ChangeMachineClock1, SetupMachineParameter, the three report items.
};
struct MachineMenuEnabling {
  bool MENU_Machine = false;
  bool LogData = true;
  bool Action1 = false;
  bool GetInfo1 = false;
  bool operator==(const MachineMenuEnabling&) const = default;
};
// actionsSupported: not device type 15 or 16, firmware 2.8.8 or later.
bool actions_supported(const MACHINE_INFO& info);
MachineMenuVisibility make_menu_visibility(const MACHINE_INFO& info);
MachineMenuEnabling initial_menu_enabling(const MACHINE_INFO& info);
