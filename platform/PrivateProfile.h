// Reader of ".ini" settings files in the private-profile form:
//   [section]
//   key=value
// Section and key names compare without regard to letter case; the first occurrence wins;
// lines that start with ";" are comments. The file is read once, when the object is made.
// Windows reads the same files with this reader too, not with GetPrivateProfileStringA/IntA, so
// that both systems read them alike: the system's integer reading differs from the one below.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orlimbex {

class TPrivateProfile {
 public:
  // A file that cannot be read whole reads like a missing one, every key giving its default:
  // one that is not a regular file (a directory, a FIFO), is larger than 4 MiB, or cannot be
  // opened or read.
  explicit TPrivateProfile(const std::string& fileName);

  // Whether the settings file was read.
  bool Exists() const { return exists_; }

  // The value trimmed, without one pair of enclosing quotes; the default when absent.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // An optional sign and decimal digits after trimming; anything else gives the default.
  int32_t ReadInteger(const std::string& section, const std::string& key,
                      int32_t defaultValue) const;
  // Read as an integer, non-zero meaning true.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
  // The names of the sections that hold at least one key, each once (the first spelling), in
  // file order.
  std::vector<std::string> SectionNames() const;

 private:
  struct Entry {
    std::string Section;
    std::string Key;
    std::string Value;
  };
  const Entry* Find(const std::string& section, const std::string& key) const;

  bool exists_ = false;
  std::vector<Entry> entries_;
};

}  // namespace orlimbex
