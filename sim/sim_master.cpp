// The simulated master drive over a loop device (root only; the PC side finds
// it among its candidates only through a test's loop policy), or the guest's
// USB stick (found by the production filter).
#include "sim/sim_master.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/files.h"

namespace {

// Plays the master drive for the simulated machine. The constructor hooks on_command into the
// machine's X commands; there a mark is written at once, a hand-over is only scheduled, and a
// take-back detaches the drive. The main loop must keep calling poll, which does the attaching
// once the delay has passed. When a stick is given, it takes the place of the image and the loop
// device. Failures are left as text in last_error.
constexpr off_t MARK_OFFSET = 4224;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The file behind a loop device, as the kernel names it.
std::string backing_file(const std::string& device) {
  std::string name = device.substr(device.rfind('/') + 1);
  std::string text;
  if (!read_whole_file("/sys/block/" + name + "/loop/backing_file", text)) return std::string();
  return trimmed(text);
}

// The kernel names the file by its absolute, resolved path, so a relative or linked image path has
// to be resolved before the two can be compared. A path that can't be resolved comes back as
// given.
std::string real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string out = r;
  ::free(r);
  return out;
}

}  // namespace

SimMaster::SimMaster(SimMachine& machine, const SimMasterOptions& options)
    : machine_(machine), options_(options), refusals_left_(options.refusals) {
  if (options_.no_master) machine_.requests.x1a_byte = 0;
  if (!options_.usb_device.empty()) {
    stick_ = std::make_unique<GuestUsbStick>(options_.usb_device);
    last_error = stick_->refused();
    // The machine holds its drive until it hands it over.
    if (last_error.empty()) {
      // Must be read before take_back changes the binding; the destructor goes by it.
      stick_was_bound_ = stick_->bound();
      stick_->take_back(last_error);
    }
  }
  // The hook holds this object's address, so the destructor clears it before anything else.
  machine_.master_hook = [this](uint8_t sub, const uint8_t* data, size_t n) { on_command(sub, data, n); };
}

SimMaster::~SimMaster() {
  machine_.master_hook = nullptr;
  detach_image();
  // The guest gets its stick back as it found it.
  if (stick_ && stick_->refused().empty() && stick_was_bound_) {
    std::string disk, error;
    stick_->hand_over(disk, error);
  }
}

void SimMaster::on_command(uint8_t sub, const uint8_t* data, size_t n) {
  SimMachine::Requests& r = machine_.requests;
  switch (sub) {
    case 0x1b:
      // Refusals are used up first and write nothing: with refusals at 2, the third 0x1b is the
      // first to reach the drive.
      if (refusals_left_ > 0) {
        --refusals_left_;
        r.x1b_byte = 1;
      } else if (!has_master() || (n >= 4 && write_mark(data))) {
        r.x1b_byte = 0;
      } else {
        r.x1b_byte = 1;
      }
      break;
    case 0x19:
      // A repeat while the delay still runs counts again and restarts the delay; once the drive is
      // with the PC, a repeat does nothing.
      if (r.x19_result == 0 && has_master() && loop_.empty() && !stick_handed_) {
        ++hand_overs_;
        attach_pending_ = options_.attach;
        attach_at_ = current_clock().tick_ms() + options_.delay_ms;
      }
      break;
    case 0x1c:
      // Without this, a take-back during the delay would be followed by an attach.
      attach_pending_ = false;
      detach_image();
      break;
    default: break;
  }
}

bool SimMaster::write_mark(const uint8_t* id4) {
  if (stick_) return stick_->write_mark(id4, 4, MARK_OFFSET, last_error);
  int fd = ::open(options_.image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    last_error = "cannot open " + options_.image + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::pwrite(fd, id4, 4, MARK_OFFSET) == 4;
  if (::close(fd) != 0) ok = false;
  if (!ok) last_error = "cannot write the mark to " + options_.image;
  return ok;
}

int64_t SimMaster::due_in_ms() const {
  if (!attach_pending_) return -1;
  // The difference is taken modulo 2^32 and read as signed, so it survives the tick counter
  // wrapping: due at 0x100 with the clock at 0xFFFFFF00 leaves 512 ms.
  int32_t left = int32_t(attach_at_ - current_clock().tick_ms());
  return left < 0 ? 0 : left;
}

void SimMaster::poll() {
  if (!attach_pending_ || due_in_ms() > 0) return;
  // Cleared first, so a failed attach isn't tried again until another 0x19 schedules one.
  attach_pending_ = false;
  attach_image();
}

bool SimMaster::attach_image() {
  if (stick_) {
    std::string disk;
    stick_handed_ = stick_->hand_over(disk, last_error);
    return stick_handed_;
  }
  int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    last_error = std::string("no /dev/loop-control: ") + std::strerror(errno);
    return false;
  }
  int backing = ::open(options_.image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    last_error = "cannot open " + options_.image;
    ::close(control);
    return false;
  }
  bool ok = false;
  // A free number can be taken by someone else before us: try a few.
  for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
    int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    std::string device = "/dev/loop" + std::to_string(number);
    int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    loop_config config {};
    config.fd = uint32_t(backing);
    config.info.lo_flags = LO_FLAGS_PARTSCAN;
    std::snprintf(reinterpret_cast<char*>(config.info.lo_file_name), LO_NAME_SIZE, "%s", options_.image.c_str());
    // Binds the file and its settings in one step. It fails if the device was taken meanwhile, and
    // the loop then asks for another number.
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      loop_ = device;
      ok = true;
    }
    ::close(fd);
  }
  ::close(backing);
  ::close(control);
  if (!ok) last_error = "no loop device could take " + options_.image;
  return ok;
}

void SimMaster::detach_image() {
  if (stick_) {
    if (stick_handed_) stick_->take_back(last_error);
    stick_handed_ = false;
    return;
  }
  if (loop_.empty()) return;
  // Only our own device, and only while it still holds our image.
  if (backing_file(loop_) == real_path(options_.image)) {
    int fd = ::open(loop_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::ioctl(fd, LOOP_CLR_FD, 0) != 0) last_error = "cannot detach " + loop_ + ": " + std::strerror(errno);
      ::close(fd);
    }
  }
  // Forgotten even if the detach failed, so that a later 0x19 can schedule a hand-over again.
  loop_.clear();
}
