#include "common/messages.h"

#include <cstdio>

namespace {
MessagePresenter g_presenter = nullptr;
void* g_context = nullptr;
}  // namespace

void install_message_presenter(MessagePresenter presenter, void* context) {
  g_presenter = presenter;
  g_context = context;
}

int show_message(const char* caption, const char* text, int flags) {
  if (g_presenter) return g_presenter(g_context, caption, text, flags);
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  int buttons = flags & 0x0F;
  return (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
}
