/*
 * Routes a message to the presenter hook or to standard error, where only the low four flag bits
 * choose the answer: 0x24 masks to 4, giving IDYES.
 */
#include "common/messages.h"

#include <cstdio>

#include "common/hooks.h"

int show_message(const char* caption, const char* text, int flags) {
  if (hooks().message_presenter) return hooks().message_presenter(caption, text, flags);
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  int buttons = flags & 0x0F;
  return (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
}
