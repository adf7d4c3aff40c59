#include "tools/devsim/PseudoTerminal.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orlimbex {

namespace {

void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

std::string ErrorText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

TPseudoTerminal::~TPseudoTerminal() {
  if (!linkPath_.empty()) {
    // Only our own link: someone may have put another in its place meanwhile.
    char target[PATH_MAX];
    const ssize_t length = readlink(linkPath_.c_str(), target, sizeof target);
    if (length >= 0 && devicePath_ == std::string(target, static_cast<std::size_t>(length))) {
      unlink(linkPath_.c_str());
    }
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool TPseudoTerminal::Open(const std::string& linkPath, std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) {
    error = ErrorText("posix_openpt");
    return false;
  }
  char name[PATH_MAX];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    error = ErrorText("pseudo-terminal setup");
    return false;
  }
  devicePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    error = ErrorText("open " + devicePath_);
    return false;
  }
  // No echo and no line editing until the driver applies its own settings; the line settings
  // are the device side's, so the master gets the same for good measure.
  MakeRaw(slave_);
  MakeRaw(master_);

  struct stat status {};
  if (lstat(linkPath.c_str(), &status) == 0) {
    if (!S_ISLNK(status.st_mode)) {
      error = linkPath + " exists and is not a symbolic link; not replacing it";
      return false;
    }
    if (unlink(linkPath.c_str()) != 0) {
      error = ErrorText("unlink " + linkPath);
      return false;
    }
  }
  if (symlink(devicePath_.c_str(), linkPath.c_str()) != 0) {
    error = ErrorText("symlink " + linkPath);
    return false;
  }
  linkPath_ = linkPath;
  return true;
}

}  // namespace orlimbex
