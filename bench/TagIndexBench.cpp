// The tag index against a kernel with 100,000 variables: building it from the kernel's list,
// and handing a polling cycle's 10,000 decoded values over into the kernel's records.
//
// The benchmark owns its kernel segment: it is created once, when the first benchmark sets up,
// under a name unique to the process, and removed when the program ends.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "kernel/DriverErrorClass.h"
#include "kernel/IntercomInterface.h"
#include "kernel/ReceiveVariables.h"
#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "kernel/VariableIndex.h"
#include "platform/SharedMemory.h"

namespace orlimbex {
namespace {

namespace v = layout::variables;

constexpr int32_t kVariableCount = 100000;
constexpr int32_t kDeviceCount = 100;  // 1,000 addresses on each device
constexpr int32_t kHandOverCount = 10000;
constexpr char kDomain[] = "PLANT";

struct TagKey {
  int32_t device;
  int32_t address;
};

// The kernel segment and the keys of its variables in list order. Created on first use;
// removed when the program ends.
struct Kernel {
  Kernel();
  ~Kernel() {
    memory.reset();
    TSharedMemory::Remove(name);
  }
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  std::string name;
  std::unique_ptr<TSharedMemory> memory;
  std::vector<TagKey> keys;
};

// Variables spread over the devices, in a shuffled (but repeatable) order, as a kernel that
// lists its tags by creation time would hold them.
Kernel::Kernel() : name("/orlimbex-bench-" + std::to_string(getpid())) {
  memory = TSharedMemory::Create(name, layout::SegmentSize(kVariableCount));
  if (memory == nullptr) return;

  const int32_t perDevice = kVariableCount / kDeviceCount;
  for (int32_t device = 1; device <= kDeviceCount; ++device)
    for (int32_t address = 0; address < perDevice; ++address)
      keys.push_back({device, address});
  std::mt19937 random(20240601);
  std::shuffle(keys.begin(), keys.end(), random);

  const TSharedBlock segment(memory->Data(), memory->Size());
  segment.WriteInt32(v::kOffset + v::kCount, kVariableCount);
  for (int32_t i = 0; i < kVariableCount; ++i) {
    const TSharedBlock record =
        segment.Sub(v::kOffset + v::kHeaderSize + v::kRecordSize * i, v::kRecordSize);
    const TagKey& key = keys[static_cast<std::size_t>(i)];
    record.WriteInt32(v::kTagId, i + 1);
    record.WriteShortText(v::kAddressText, std::string(kDomain) +
                                               ":DEVICE=" + std::to_string(key.device) +
                                               ";ADDRESS=" + std::to_string(key.address));
    record.WriteFloat(v::kLowerBound, 0);
    record.WriteFloat(v::kUpperBound, 1000);
    record.WriteFloat(v::kDivisor, 0);
  }
}

const Kernel& TheKernel() {
  static Kernel kernel;
  return kernel;
}

// Counts what the index reports, so that a failing run is not mistaken for a fast one.
class CountingErrors : public TDriverErrorClass {
 public:
  void ReportText(int32_t, const std::string&) override { ++reports; }
  int32_t reports = 0;
};

// A first build: a fresh index per iteration. Freeing the previous iteration's index is kept
// out of the timing.
void BM_TagIndexBuild(benchmark::State& state) {
  TIntercomInterface intercom(TheKernel().name, 0);
  if (!intercom.Connected()) {
    state.SkipWithError("no link to the benchmark's kernel segment");
    return;
  }
  CountingErrors errors;
  for (auto _ : state) {
    auto index = std::make_unique<TVariableIndex>(&intercom, &errors);
    const bool built = index->Build();
    state.PauseTiming();
    if (!built || index->GetCount() != kVariableCount) {
      state.SkipWithError("the index does not hold every variable");
      break;
    }
    index.reset();
    state.ResumeTiming();
  }
  state.counters["tags"] = kVariableCount;
}
BENCHMARK(BM_TagIndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rebuild: Build on an index that is already full, which frees the old entries first (what
// the driver does when the kernel's tag list changes).
void BM_TagIndexRebuild(benchmark::State& state) {
  TIntercomInterface intercom(TheKernel().name, 0);
  if (!intercom.Connected()) {
    state.SkipWithError("no link to the benchmark's kernel segment");
    return;
  }
  CountingErrors errors;
  TVariableIndex index(&intercom, &errors);
  if (!index.Build()) {
    state.SkipWithError("the index was not built");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.Build());
  }
  if (index.GetCount() != kVariableCount) state.SkipWithError("the index lost variables");
  state.counters["tags"] = kVariableCount;
}
BENCHMARK(BM_TagIndexRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 values for existing tags (every tenth variable of the list, so spread over all
// devices) handed over in one go. HandOver empties the list, so each iteration refills it with
// the timer paused; the pause costs microseconds against a figure of milliseconds.
void BM_HandOver(benchmark::State& state) {
  TIntercomInterface intercom(TheKernel().name, 0);
  if (!intercom.Connected()) {
    state.SkipWithError("no link to the benchmark's kernel segment");
    return;
  }
  CountingErrors errors;
  TVariableIndex index(&intercom, &errors);
  if (!index.Build() || index.GetCount() != kVariableCount) {
    state.SkipWithError("the index was not built");
    return;
  }
  std::vector<TagKey> keys;
  const std::vector<TagKey>& all = TheKernel().keys;
  for (std::size_t i = 0; i < all.size() && keys.size() < kHandOverCount; i += 10)
    keys.push_back(all[i]);
  for (const TagKey& key : keys) {
    if (index.IndexOfKey(kDomain, key.device, "", key.address) < 0) {
      state.SkipWithError("a handed-over key has no tag");
      return;
    }
  }

  const std::string domain = kDomain;
  const std::string noStringAddress;
  TReceiveVariables values;
  float value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const TagKey& key : keys)
      values.Add(domain, key.device, value, noStringAddress, key.address);
    value += 1;
    state.ResumeTiming();
    if (!index.HandOver(values)) {
      state.SkipWithError("the hand-over failed");
      break;
    }
  }
  if (errors.reports != 0) state.SkipWithError("the hand-over reported errors");
  state.counters["values"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_HandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orlimbex

BENCHMARK_MAIN();
