// Cutting elements off a text with the XML reader: one element nested in itself ever deeper
// (a hand-edited or hostile device list), and a long list of siblings. Both must grow in
// proportion to the text's size; the "BigO" line of each family shows the fitted order.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "description/XMLReader.h"

namespace orlimbex {
namespace {

constexpr int64_t kFewestElements = 1 << 10;
constexpr int64_t kMostElements = 1 << 16;
constexpr int kSizeStep = 4;

// `depth` elements of one name, each inside the one before; `attributes` gives every start tag
// one, so that both forms of a start tag ("<name>" and "<name ") are looked for.
std::string NestedDocument(int64_t depth, bool attributes) {
  const std::string start = attributes ? "<Varnuxel a=\"1\">" : "<Varnuxel>";
  const std::string end = "</Varnuxel>";
  std::string text;
  text.reserve(static_cast<std::size_t>(depth) * (start.size() + end.size()) + 1);
  for (int64_t i = 0; i < depth; ++i)
    text += start;
  text += "x";
  for (int64_t i = 0; i < depth; ++i)
    text += end;
  return text;
}

// The outermost element is the whole document: one cut takes it all.
void CutNested(benchmark::State& state, bool attributes) {
  const std::string document = NestedDocument(state.range(0), attributes);
  for (auto _ : state) {
    TXMLElementCutter cutter(document);
    const std::string element = cutter.Next();
    if (element.size() != document.size()) {
      state.SkipWithError("the nesting was not cut whole");
      return;
    }
    benchmark::DoNotOptimize(element.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
  state.SetComplexityN(static_cast<int64_t>(document.size()));
  state.counters["bytes"] = static_cast<double>(document.size());
}

void BM_CutNested(benchmark::State& state) {
  CutNested(state, false);
}
BENCHMARK(BM_CutNested)
    ->RangeMultiplier(kSizeStep)
    ->Range(kFewestElements, kMostElements)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_CutNestedWithAttributes(benchmark::State& state) {
  CutNested(state, true);
}
BENCHMARK(BM_CutNestedWithAttributes)
    ->RangeMultiplier(kSizeStep)
    ->Range(kFewestElements, kMostElements)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Siblings of one name, each with a child, cut one by one as the description reader does.
void BM_CutSiblings(benchmark::State& state) {
  std::string document;
  for (int64_t i = 0; i < state.range(0); ++i)
    document += "<request name=\"r\">\r\n <item/>\r\n</request>\r\n";
  for (auto _ : state) {
    TXMLElementCutter cutter(document);
    int64_t count = 0;
    while (!cutter.Next().empty())
      ++count;
    if (count != state.range(0)) {
      state.SkipWithError("not every sibling was cut");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
  state.SetComplexityN(static_cast<int64_t>(document.size()));
}
BENCHMARK(BM_CutSiblings)
    ->RangeMultiplier(kSizeStep)
    ->Range(kFewestElements, kMostElements)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace orlimbex

BENCHMARK_MAIN();
