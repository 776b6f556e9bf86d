// The installed HID layer and the listener told of devices found gone.
#include "link/hid_device.h"

namespace {
HidBackend* backend = nullptr;
HidGoneListener gone_listener = nullptr;
void* gone_context = nullptr;
}  // namespace

void install_hid_backend(HidBackend* b) { backend = b; }
HidBackend* installed_hid_backend() { return backend; }

void install_hid_gone_listener(HidGoneListener listener, void* context) {
  gone_listener = listener;
  gone_context = context;
}

void report_hid_gone(const char* device_path) {
  if (gone_listener) gone_listener(gone_context, device_path);
}
