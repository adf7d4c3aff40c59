// A fresh directory in /tmp for one test, removed with everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orlimbex::test {

class TTempDirectory {
 public:
  // `prefix` tells whose directory it is when one is left behind; Path() is empty when none
  // could be made.
  explicit TTempDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }

  ~TTempDirectory() {
    std::error_code ignored;  // a destructor has no one to report to
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  TTempDirectory(const TTempDirectory&) = delete;
  TTempDirectory& operator=(const TTempDirectory&) = delete;

  const std::string& Path() const { return path_; }

  // Writes `bytes` unchanged (binary: CR LF stays CR LF) to `name` here; returns the file's path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string path_;
};

}  // namespace orlimbex::test
