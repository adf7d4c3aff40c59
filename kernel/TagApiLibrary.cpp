/*
 * Loads the kernel's tag library and wraps its four exported functions. The default constructor
 * tries the copy beside the executable first, then the system's library search. Load keeps the
 * function pointers only when all four resolve. Each call method checks its pointer and builds a
 * packed record zero-filled with its Size set. It then calls the library and reads back one field
 * only on a zero answer.
 */
#include "kernel/TagApiLibrary.h"

#include <cstring>

#include "platform/Process.h"

namespace orlimbex {

namespace {

// Casts the symbol's address to the typed function pointer; Load treats a null result as a missing
// export.
template <typename Function>
Function Resolve(const TDynamicLibrary& library, const char* name) {
  return reinterpret_cast<Function>(library.Symbol(name));
}

}  // namespace

TTagApiLibrary::TTagApiLibrary() {
  // The copy shipped with the driver wins over whatever the system has installed.
  const std::string fileName = DynamicLibraryFileName(kLibraryName);
  const std::string shipped = PathBesideExecutable(fileName);
  // An empty path means no location beside the executable was found, so only the system search is
  // tried.
  if (!shipped.empty()) Load(shipped);
  // Only a file that failed to open is retried here: a shipped file that opens but lacks an export
  // keeps the system copy from being tried.
  if (!library_.IsOpen()) Load(fileName);
}

TTagApiLibrary::TTagApiLibrary(const std::string& path) {
  Load(path);
}

void TTagApiLibrary::Load(const std::string& path) {
  if (!library_.Open(path)) return;
  auto init = Resolve<TAPI_InitLibrary>(library_, "API_InitLibrary");
  auto done = Resolve<TAPI_DoneLibrary>(library_, "API_DoneLibrary");
  auto getInfo = Resolve<TAPI_GetTagInfoByName>(library_, "API_GetTagInfoByName");
  auto getValue = Resolve<TAPI_GetTagValueByGlobalIndex>(library_, "API_GetTagValueByGlobalIndex");
  // All or nothing: with any export missing every pointer stays null, so Loaded() implies all four
  // are set.
  if (init == nullptr || done == nullptr || getInfo == nullptr || getValue == nullptr) return;
  init_ = init;
  done_ = done;
  getInfo_ = getInfo;
  getValue_ = getValue;
}

int32_t TTagApiLibrary::InitLibrary(uint32_t windowHandle) const {
  if (init_ == nullptr) return kNotLoaded;
  TagApiParams params;
  // Zeroing first leaves every reserved byte zero before the three known fields are set; the
  // record is then passed by value.
  std::memset(&params, 0, sizeof(params));
  params.Size = sizeof(TagApiParams);
  params.WindowHandle = windowHandle;
  params.Version = kTagApiVersion;
  return init_(params);
}

int32_t TTagApiLibrary::DoneLibrary() const {
  return done_ == nullptr ? kNotLoaded : done_();
}

bool TTagApiLibrary::GetTagGlobalIndex(const std::string& name, int32_t& index) const {
  if (getInfo_ == nullptr) return false;
  TagInfoRecord info;
  std::memset(&info, 0, sizeof(info));
  info.Size = sizeof(TagInfoRecord);
  // A non-zero answer is failure, and `index` keeps whatever the caller had in it.
  if (getInfo_(name.c_str(), &info) != 0) return false;
  index = info.GlobalIndex;
  return true;
}

bool TTagApiLibrary::GetTagValue(int32_t index, double& value) const {
  if (getValue_ == nullptr) return false;
  TagValueRecord record;
  std::memset(&record, 0, sizeof(record));
  record.Size = sizeof(TagValueRecord);
  // As for the tag info: on a non-zero answer `value` is left untouched.
  if (getValue_(index, &record) != 0) return false;
  value = record.Value;
  return true;
}

}  // namespace orlimbex
