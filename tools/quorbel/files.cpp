// SPDX-License-Identifier: BSD-2-Clause
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace quorbel::cli {
namespace {

// `why` follows the path directly, so it must bring its own separator: a leading space or ": ".
std::string Refusal(const std::string& what, const std::string& path, const std::string& why) {
  return what + ": " + path + why;
}

// Null means the kind is accepted, which leaves regular files and pipes.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return " is a folder, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return " is a device, not a file";
  if (S_ISSOCK(mode)) return " is a socket, not a file";
  return nullptr;
}

// Closes the descriptor on every way out, exceptions included, but only when owned: standard input
// must stay open. Copying is deleted because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Descriptor() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

void ReadInputChunks(const std::string& path, std::size_t limit, const std::string& what,
                     const std::function<void(std::span<const std::uint8_t>)>& take) {
  bool standardInput = path == "-";
  const std::string shown = standardInput ? "standard input" : path;
  // Non-blocking, so that opening a FIFO without a writer cannot hang; cleared below.
  int fd = standardInput ? STDIN_FILENO
                         : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw UsageFailure(Refusal(what, shown, std::string(": ") + std::strerror(errno)));
  Descriptor owner(fd, !standardInput);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw UsageFailure(Refusal(what, shown, std::string(": ") + std::strerror(errno)));
  }
  if (const char* kind = KindOf(st.st_mode)) throw UsageFailure(Refusal(what, shown, kind));
  std::string tooLong = " is longer than " + std::to_string(limit) + " bytes";
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) {
    throw UsageFailure(Refusal(what, shown, tooLong));
  }
  if (!standardInput) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::size_t total = 0;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UsageFailure(Refusal(what, shown, std::string(": ") + std::strerror(errno)));
    if (n == 0) break;
    // A file that grows while it is read, or a pipe, is held to the same bound.
    if (total + static_cast<std::size_t>(n) > limit) {
      throw UsageFailure(Refusal(what, shown, tooLong));
    }
    total += static_cast<std::size_t>(n);
    take(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
}

Bytes ReadInputFile(const std::string& path, std::size_t limit, const std::string& what) {
  Bytes bytes;
  ReadInputChunks(path, limit, what, [&](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  });
  return bytes;
}

// An existing file is emptied on opening, so a failed write does not leave the old content behind.
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw UsageFailure("cannot write " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round goes on from `done`.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, so the cause of the failed write is kept first.
      int saved = errno;
      ::close(fd);
      throw UsageFailure("cannot write " + path + ": " + std::strerror(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some filesystems report a write error only on close, so its result counts as well.
  if (::close(fd) != 0) throw UsageFailure("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace quorbel::cli
