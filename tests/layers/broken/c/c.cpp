// tool_c links plain_a only: its local header reaches into plain_b.
#include "c_local.h"

int main() { return 0; }
