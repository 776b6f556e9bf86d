// What the machine window's hooks in common/hooks.h pass to the dialogs and
// tool windows that other parts of the program provide.
#pragma once
#include <cstdint>
#include <string>

#include <QPointer>

#include "common/hooks.h"
#include "common/machine_info.h"
#include "log/machine_log_window.h"

class QDialog;

// One modal dialog run of a window command. The dialog provider stores the
// dialog here before it runs it; when the machine leaves meanwhile the window
// rejects that dialog and sets cancelled, and the provider returns false.
struct DialogRun {
  QPointer<QDialog> dialog;
  bool cancelled = false;
};

