#include "base/Cp1251.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace orlimbex {

namespace {

// One iconv descriptor per direction; iconv keeps state, so each call holds the lock.
class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Convert(std::string_view input, std::size_t skipOnError) {
    std::string output;
    if (input.empty()) return output;
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      // No converter on this system: keep ASCII, mark the rest.
      for (char c : input)
        output += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
      return output;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
      char* out = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
      output.append(buffer, static_cast<std::size_t>(out - buffer));
      if (result != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // An unconvertible or truncated sequence: replace it and go on after it.
      output += '?';
      const std::size_t skip = errno == EILSEQ ? SequenceLength(in, inLeft, skipOnError) : inLeft;
      in += skip;
      inLeft -= skip;
    }
    return output;
  }

 private:
  // How many input bytes one bad character occupies: a whole UTF-8 sequence, or one byte.
  static std::size_t SequenceLength(const char* in, std::size_t left, std::size_t fixedLength) {
    if (fixedLength > 0) return fixedLength < left ? fixedLength : left;
    const unsigned char lead = static_cast<unsigned char>(*in);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t i = 1;
    while (i < length && i < left && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80)
      ++i;
    return i;
  }

  iconv_t handle_;
  std::mutex mutex_;
};

}  // namespace

std::string Cp1251FromUtf8(std::string_view utf8) {
  static Converter converter("CP1251", "UTF-8");
  return converter.Convert(utf8, 0);
}

std::string Utf8FromCp1251(std::string_view cp1251) {
  static Converter converter("UTF-8", "CP1251");
  return converter.Convert(cp1251, 1);
}

}  // namespace orlimbex
