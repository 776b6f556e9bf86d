/*
 * Looks the hook up on each call, so a replacement takes effect at the next one.
 */
#include "common/pending_events.h"

#include "common/hooks.h"

void run_pending_events() { hooks().pending_events(); }
