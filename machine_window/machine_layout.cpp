// The machine window's layout function and its menu rules.
#include "machine_window/machine_layout.h"

#include <algorithm>
#include <cstdio>

namespace {

// Computes the rectangles and captions of a machine window, and which menu items show and are
// enabled, from a MACHINE_INFO. make_machine_layout depends on its order: type and port count fix
// columns and rows, these and the pixel values give the panel and window sizes, then the title,
// image-bank box and log label are placed, and the port boxes follow. The log count and state
// rectangles are computed later from the stored label position, once the label has been measured.
// ceil_div rounds up and gives 0 when either argument is not positive.
int32_t ceil_div(int64_t a, int64_t b) { return b <= 0 || a <= 0 ? 0 : int32_t((a + b - 1) / b); }

}  // namespace

LayoutRect MachineLayout::log_count_rect(int32_t label_width, int32_t label_height) const {
  return LayoutRect{log_label_left + label_width + 10, log_label_top, 80, label_height};
}

LayoutRect MachineLayout::state_number_rect(int32_t label_width, int32_t label_height) const {
  return LayoutRect{log_label_left + label_width + 500, log_label_top - 10, 80, label_height};
}

void centre_window(int32_t screen_width, int32_t screen_height, int32_t window_width, int32_t window_height,
                   int32_t& left, int32_t& top) {
  // A window as large as the screen or larger starts at 0 instead of a negative position. A width
  // of 800 on 1920 gives 560.
  left = screen_width > window_width ? (screen_width - window_width) / 2 : 0;
  top = screen_height > window_height ? (screen_height - window_height) / 2 : 0;
}

MachineLayout make_machine_layout(const MACHINE_INFO& info) {
  MachineLayout L;
  // Types 1 to 3 set port 0 apart from the grid, which the row and column arithmetic for the other
  // ports relies on.
  switch (info.machineType()) {
    case 1: L.layout_type = 1; L.isLayoutType1 = true; L.isMasterApart = true; break;
    case 2: L.layout_type = 2; L.isLayoutType2 = true; L.isMasterApart = true; break;
    case 3: L.layout_type = 3; L.isMasterApart = true; break;
    default: L.layout_type = 0; break;
  }
  L.hasImageBank = info.flag_support_one_Tarvik_Device() == 1;
  const uint32_t N = info.maxDeviceQty();
  L.port_count = N;

  // Columns: a machine that gives no count gets eight, and never more than the ports we keep.
  int64_t C = info.portQty_per_Row() != 0 ? int64_t(info.portQty_per_Row()) : int64_t(info.portQty_per_board());
  if (C == 0) C = 8;
  if (L.layout_type == 1) C = 15;
  // The steps follow from columns of eight with port 0 outside the grid: 41 ports leave 40, which
  // fill 5 columns, and 81 leave 80, which fill 10.
  if (L.layout_type == 2) C = N >= 82 ? 15 : N >= 42 ? 10 : 5;
  // port_box and port_caption hold MAX_PORT_PER_MACHINE entries, so the loop below must not run
  // with more. The caller gets the type and port count, but no usable rectangles.
  if (N > MAX_PORT_PER_MACHINE) {
    L.built = false;
    return L;
  }
  // Columns of eight (types 1 and 2) need enough columns and eight rows, or ports fall outside.
  const int32_t grid_ports = N > 0 ? int32_t(N) - 1 : 0;
  if (L.layout_type == 1) C = std::max<int64_t>(15, ceil_div(grid_ports, 8));
  if (L.layout_type == 2) C = std::max<int64_t>(C, ceil_div(grid_ports, 8));
  // Keeps the divisor of the row and column arithmetic at 1 or more.
  C = std::clamp<int64_t>(C, 1, MAX_PORT_PER_MACHINE);
  int32_t R;
  if (L.layout_type == 1 || L.layout_type == 2) {
    R = ceil_div(grid_ports, C);
    // Ports fill downwards first, so a wide grid still uses eight rows: 42 ports of type 2 give 10
    // columns, and 41 / 10 rounds up to only 5 rows, raised here to 8.
    R = std::max(R, std::min(8, grid_ports));
  } else {
    R = ceil_div(N, C);
  }
  L.columns = int32_t(C);
  L.rows = R;

  MACHINE_WINDOW_LAYOUT& v = L.values;
  if (L.layout_type == 1 || L.layout_type == 2) {
    v.titleWidth = 400;
    v.titleHeight = 24;
    v.boxGapY = 4;
    // Needs the titleHeight set just above: 30 + 24 + 12 + 10 puts the grid at 76.
    v.gridTop = v.titleTop + v.titleHeight + v.secondTitleHeight + 10;
    v.boxWidth = L.layout_type == 1 ? 108 : 122;
    v.boxHeight = 52;
    v.lineWidth = v.boxWidth - 1;
    v.lineHeight = 18;
    v.boxFontSize = 10;
  } else if (N > 50) {
    v.boxGapY = 4;
    v.gridTop = v.titleTop + v.titleHeight + v.secondTitleHeight + 10;
  } else {
    v.gridTop = v.titleTop + v.titleHeight + v.secondTitleHeight + 40;
  }
  if (L.layout_type != 1 && L.layout_type != 2) v.lineWidth = v.boxWidth - 2 * v.lineLeft;
  // Overrides the grid tops chosen above, because the image-bank box reaches down to 220 (top 20,
  // height 200).
  if (L.hasImageBank) v.gridTop = 240;

  const bool type12 = L.layout_type == 1 || L.layout_type == 2;
  const int32_t grid_width = L.columns * v.boxWidth + (L.columns - 1) * v.boxGapX + 2 * v.gridLeft;
  int32_t W = grid_width + 10;
  // Five columns of type 2 come to only 648 pixels, less than the title row needs with port 0 and
  // the save button beside it.
  if (L.layout_type == 2) W = std::max(W, 800);
  const int32_t grid_height = R * v.boxHeight + v.gridTop + (R - 1) * v.boxGapY;
  int32_t H = grid_height + (type12 ? 20 : 30);
  L.panel_width = W;
  L.panel_height = H;
  L.window_width = W + 20;
  L.window_height = H + 70;

  const std::string nick = info.nickName();
  char caption[128];
  // Cuts a long name and version to 127 characters.
  std::snprintf(caption, sizeof caption, "%s(%s)", (nick.empty() ? info.modelName() : nick).c_str(),
                info.version().c_str());
  L.box_caption = caption;
  L.machine_box = LayoutRect{5, 5, L.layout_type == 2 ? W - 10 : grid_width, grid_height + 10};

  L.job_title = LayoutRect{v.titleLeft, v.titleTop, v.titleWidth, v.titleHeight};
  L.job_title_font_size = type12 ? 20 : 24;
  L.second_title = LayoutRect{v.titleLeft, v.titleTop + v.titleHeight + 4, v.titleWidth, v.secondTitleHeight};

  if (L.hasImageBank) {
    L.has_image_bank_box = true;
    const int32_t left = L.job_title.width + 20;
    int32_t width = 500;
    // With room to spare the box stretches to ten pixels from the machine box's right edge: a
    // machine box of 1120 and a title of 450 give left 470 and width 640.
    if (L.machine_box.width - L.job_title.width > 500) width = L.machine_box.width - left - 10;
    L.image_bank_box = LayoutRect{left, 20, width, 200};
    // The image-bank box takes the space right of the title, so the log label moves below it.
    L.log_label_top = v.titleTop + v.titleHeight + 10;
    L.log_label_left = v.titleLeft;
  } else {
    L.log_label_top = v.titleTop;
    L.log_label_left = v.titleLeft + v.titleWidth + 10;
  }
  L.log_visible = info.support_LogRecord() == 1;

  if (type12) {
    L.has_save_screen_button = true;
    L.save_screen_button = LayoutRect{v.titleLeft + v.titleWidth + 320, v.titleTop - 10, 160, v.titleHeight + 10};
  }

  int32_t lowest = 0;
  for (uint32_t i = 0; i < N; ++i) {
    LayoutRect& box = L.port_box[i];
    box.width = v.boxWidth;
    box.height = v.boxHeight;
    // Port 0 goes to the right of the title, outside the grid. It also must not reach the cases 1
    // to 3 below, where k would be -1.
    if (L.isMasterApart && i == 0) {
      box.top = v.titleTop - 16;
      box.left = v.titleLeft + v.titleWidth + 160;
    } else {
      int32_t row, column;
      const int32_t k = int32_t(i) - 1;
      switch (L.layout_type) {
        // Type 1 fills from the rightmost column to the left: with 15 columns, port 9 has k = 8
        // and lands in row 0, column 13. Type 2 puts the same port in column 1.
        case 1: row = k % 8; column = (L.columns - 1) - k / 8; break;
        case 2: row = k % 8; column = k / 8; break;
        case 3: row = k / 8; column = k % 8; break;
        default: row = int32_t(i) / L.columns; column = int32_t(i) % L.columns; break;
      }
      box.top = row * (v.boxHeight + v.boxGapY) + v.gridTop;
      box.left = column * (v.boxWidth + v.boxGapX) + v.gridLeft;
    }
    lowest = std::max(lowest, box.bottom());
    // The default layout counts from 1. The others caption port 0 "#00", so the grid starts at
    // "#01".
    const uint32_t n = L.layout_type == 0 ? i + 1 : i;
    char text[16];
    // The tens part is not limited to one digit: 5 gives "#05" and 100 gives "#100".
    std::snprintf(text, sizeof text, "#%u%u", unsigned(n / 10), unsigned(n % 10));
    L.port_caption[i] = text;
  }
  L.port_line1 = LayoutRect{v.lineLeft, v.lineTop, v.lineWidth, v.lineHeight};
  L.port_line2 = LayoutRect{v.lineLeft, v.lineTop + v.lineHeight, v.lineWidth, v.lineHeight};

  // The lowest box, not the last one: in columns of eight the last port need not be at the bottom.
  if (L.hasImageBank && N > 0) {
    L.machine_box.height = lowest + 10;
    L.panel_height = L.machine_box.height + 16;
  }
  L.built = true;
  return L;
}

bool actions_supported(const MACHINE_INFO& info) {
  const uint8_t type = info.deviceType();
  if (type == 15 || type == 16) return false;
  const int32_t major = info.controller_version_MAJOR(), sub = info.controller_version_SUB(),
                minor = info.controller_version_MINOR();
  // Compares part by part, so a higher part settles it: 2.9.0 and 3.0.0 pass, 2.8.7 does not.
  return major > 2 || (major == 2 && sub > 8) || (major == 2 && sub == 8 && minor >= 8);
}

MachineMenuVisibility make_menu_visibility(const MACHINE_INFO& info) {
  MachineMenuVisibility m;
  m.LogData = info.support_LogRecord() == 1;
  m.Action1 = actions_supported(info);
  // Support for PC jobs shows Action1 whatever actions_supported said, and leaves GetInfo1 hidden.
  // The write-protect jobs appear only in addition to the PC jobs.
  if (info.flag_support_PC_job() == 1) {
    m.Action1 = m.Download_SourceFiles = m.Run_Copy1 = m.Run_Compare1 = m.Run_CopyCompare1 = true;
    if (info.flag_support_WP_job() == 1) m.Run_CopyWriteProtect1 = m.Run_CopyCompareWriteProtect1 = true;
  } else if (info.deviceType() != 15) {
    m.Action1 = m.GetInfo1 = true;
  }
  return m;
}

MachineMenuEnabling initial_menu_enabling(const MACHINE_INFO& info) {
  MachineMenuEnabling e;
  e.MENU_Machine = false;
  e.LogData = true;
  // Enabling follows the device type and firmware rule alone, apart from visibility: a type 16
  // machine without PC jobs shows Action1 and GetInfo1, but both start disabled.
  e.Action1 = e.GetInfo1 = actions_supported(info);
  return e;
}
