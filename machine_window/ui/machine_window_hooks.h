// The dialog run that the machine window's dialog hooks (common/hooks.h) pass
// to the dialogs and tool windows that other parts of the program provide.
#pragma once
#include <QPointer>

class QDialog;

// One modal dialog run of a window command. The dialog provider stores the
// dialog here before it runs it; when the machine leaves meanwhile the window
// rejects that dialog and sets cancelled, and the provider returns false.
struct DialogRun {
  QPointer<QDialog> dialog;
  bool cancelled = false;
};
