// Unix socket addresses for paths of any length.
#include "common/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs op on an address for path; a path too long for sun_path is reached
// through a descriptor of its folder.
template <typename Op>
int with_unix_address(const char* path, Op op) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  if (length < sizeof address.sun_path) {
    std::memcpy(address.sun_path, path, length);
    return op(address);
  }
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string folder(path, size_t(slash - path));
  int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int n = std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", dir, slash + 1);
  int result = -1;
  if (n > 0 && size_t(n) < sizeof address.sun_path) {
    result = op(address);
  } else {
    errno = ENAMETOOLONG;
  }
  int saved = errno;
  ::close(dir);
  errno = saved;
  return result;
}

}  // namespace

int connect_unix_path(int fd, const char* path) {
  return with_unix_address(path, [fd](const sockaddr_un& a) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  });
}

int bind_unix_path(int fd, const char* path) {
  return with_unix_address(path, [fd](const sockaddr_un& a) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  });
}
