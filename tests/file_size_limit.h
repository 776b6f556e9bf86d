// While it lives, no file of this process grows past a limit: a write beyond
// fails as on a full disk (root ignores permissions, not this limit).
#pragma once
#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    // A write past the limit fails with EFBIG instead of ending the process.
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    signal_taken_ = true;
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Files may grow again, before the end of the scope.
  void lift() {
    if (ok_) ::setrlimit(RLIMIT_FSIZE, &old_);
    if (signal_taken_) std::signal(SIGXFSZ, old_signal_);
    ok_ = signal_taken_ = false;
  }
  // The limit is in place.
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
  bool signal_taken_ = false;
  bool ok_ = false;
};
