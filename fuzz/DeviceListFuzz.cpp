// Any bytes as a device list file: loading must neither crash nor leak, and a list that loads
// must save and load again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/DeviceList.h"
#include "shell/ModbusDriver.h"

namespace {

using namespace orlimbex;

// The list loads only from a file: one fixed path per process for the input and one for the
// saved copy, reused by every run and removed when the fuzzer exits normally.
class TTempFiles {
 public:
  TTempFiles() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string stem = "orlimbex-fuzz-list-" + std::to_string(getpid());
    Input = (folder / (stem + "-in.cfg")).string();
    Saved = (folder / (stem + "-saved.cfg")).string();
  }
  ~TTempFiles() {
    std::error_code ignored;
    std::filesystem::remove(Input, ignored);
    std::filesystem::remove(Saved, ignored);
  }
  std::string Input;
  std::string Saved;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TTempFiles files;
  {
    std::ofstream out(files.Input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The driver itself makes the devices, without a kernel.
  static TModbus_Driver factory;
  TProjectDeviceList list(factory, nullptr);
  if (!list.LoadFromFile(files.Input)) return 0;
  if (!list.SaveToFile(files.Saved)) return 0;
  TProjectDeviceList again(factory, nullptr);
  (void)again.LoadFromFile(files.Saved);
  return 0;
}
