// The directory worker and the copy progress window the master-drive
// subsystem makes once at program start and keeps until quit.
#pragma once
#include "master_drive/do_dir.h"
#include "master_drive/download_progress.h"

class TForm2;

// Makes the two block buffers and starts the worker; it and the progress
// window are ended when the application quits. Calling again does nothing.
void create_master_drive_worker();
// Stops and joins the worker, frees its buffers and the window.
void destroy_master_drive_worker();
// Null before install and after destroy.
DO_DIR* master_drive_worker();
// The master-drive window's copy figures the progress window follows.
MasterCopyProgress& master_copy_progress();
// The one progress window, following master_copy_progress(); made on first
// call, null without a QApplication.
TForm2* Form2();
