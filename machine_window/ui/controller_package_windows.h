// The program's single controller-package window and sibling machine window:
// made at start, hidden, gone when the application quits.
#pragma once

class TForm_getInfo;
class TForm_Ashwren;

// Makes both windows (after QApplication); a second call makes nothing new.
void create_controller_package_windows();
void destroy_controller_package_windows();

// The instances, or null before the create.
TForm_getInfo* Form_getInfo();
TForm_Ashwren* Form_Ashwren();
