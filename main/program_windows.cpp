// Until the window layers install theirs, a machine has no machine window and
// an offline icon opens nothing.
#include "main/program_windows.h"

void install_program_windows() {}
