// Any text as the lines of a device description file: loading must neither crash nor leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "description/EDDModbusFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  orlimbex::TEDDModbusFile file(nullptr);
  file.AfterCreate();
  (void)file.LoadFromStrings(lines);
  for (int32_t i = 0; i < file.GetCount(); ++i)
    (void)file.FindDevice(file.Description(i)->Name);
  return 0;
}
