// The per-reply cost of the Modbus device: one 125-register read reply checked and decoded
// through 60 items with scaling expressions; and the cost of one typical scaling formula.

#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "description/DevicePropertyList.h"
#include "description/EDDModbusFile.h"
#include "engine/DriverContext.h"
#include "eval/Evaluation.h"
#include "kernel/ReceiveVariables.h"
#include "modbus/ModbusDevice.h"
#include "modbus/ModbusFrame.h"
#include "transport/QVTCPConnection.h"

namespace orlimbex {
namespace {

constexpr int32_t kRegisterCount = 125;
constexpr int32_t kItemCount = 60;
constexpr int32_t kBitsetEvery = 15;  // items 0, 15, 30 and 45 are 16-bit bitsets
constexpr int32_t kDeviceAddress = 1;

// The item pattern, repeated: type, expression (empty for none) and the value the reply holds.
struct ItemKind {
  const char* type;
  const char* expression;
};
constexpr ItemKind kKinds[] = {
    {"word", "%VALUE%*0.1"},       {"integer", "%VALUE%/10"},
    {"longint", "%VALUE%*0.01+5"}, {"single", "Round(%VALUE%*2-1,1)"},
    {"word", "%VALUE%*0.1"},       {"longint", "%VALUE%/100"},
};

void AppendWord(std::string& bytes, uint16_t word) {
  bytes += static_cast<char>(word >> 8);
  bytes += static_cast<char>(word & 0xFF);
}

// The description (one request of 125 holding registers) and the data bytes of a reply to it.
struct Workload {
  std::string description;
  std::string data;
  int32_t expectedValues = 0;
};

Workload MakeWorkload() {
  Workload workload;
  std::string items;
  for (int32_t i = 0; i < kItemCount; ++i) {
    const ItemKind& kind = kKinds[i % std::size(kKinds)];
    const std::string address = std::to_string(1000 + i * 16);
    if (i % kBitsetEvery == 0) {
      items += "<item type=\"word\" proc=\"bitset\" qvaddress=\"" + address + "\"/>";
      AppendWord(workload.data, static_cast<uint16_t>(0xA5C3 + i));
      workload.expectedValues += 16;
      continue;
    }
    items += std::string("<item type=\"") + kind.type + "\" proc=\"value\" qvaddress=\"" + address +
             "\" expression=\"" + kind.expression + "\"/>";
    const std::string type = kind.type;
    if (type == "word") {
      AppendWord(workload.data, static_cast<uint16_t>(1234 + i));
    } else if (type == "integer") {
      AppendWord(workload.data, static_cast<uint16_t>(-200 - i));
    } else if (type == "longint") {
      const uint32_t value = static_cast<uint32_t>(123456 + i);
      AppendWord(workload.data, static_cast<uint16_t>(value >> 16));
      AppendWord(workload.data, static_cast<uint16_t>(value & 0xFFFF));
    } else {  // single: low-order word first
      const uint32_t bits = std::bit_cast<uint32_t>(21.5f + static_cast<float>(i));
      AppendWord(workload.data, static_cast<uint16_t>(bits & 0xFFFF));
      AppendWord(workload.data, static_cast<uint16_t>(bits >> 16));
    }
    workload.expectedValues += 1;
  }
  // The rest of the 125 registers is data no item reads.
  while (workload.data.size() < 2 * kRegisterCount)
    AppendWord(workload.data, static_cast<uint16_t>(workload.data.size()));

  workload.description =
      "<EDDV3_Quorvantis><device name=\"Bench\"><requestlist>"
      "<request name=\"all\" address=\"0\" size=\"" +
      std::to_string(kRegisterCount) + "\" function=\"3\"><datablock>" + items +
      "</datablock></request></requestlist></device></EDDV3_Quorvantis>";
  return workload;
}

// ":" + address + function + byte count + data + LRC + CR LF.
std::string ReplyFrame(const std::string& data) {
  std::string frame =
      ":" + ByteToHex(kDeviceAddress) + ByteToHex(3) + ByteToHex(static_cast<uint8_t>(data.size()));
  for (const char c : data)
    frame += ByteToHex(static_cast<uint8_t>(c));
  frame += ByteToHex(CalcLRC(frame));
  return frame + "\r\n";
}

// One reply per iteration: frame check, LRC, decoding, 60 formulas, and queueing the values
// (4 bitsets of 16 values and 56 scaled values). Emptying the receiver afterwards is timed
// too: every decoded reply's records are freed again once handed over.
void BM_DecodeReply(benchmark::State& state) {
  const Workload workload = MakeWorkload();
  TEDDModbusFile file;
  if (!file.LoadFromStrings({workload.description})) {
    state.SkipWithError("the description does not load");
    return;
  }
  TDriverContext context;
  context.DeviceDescriptionFile = &file;
  TModbus_Device device(&context);
  device.Create();
  device.Properties->SetValue("DeviceAddress", std::to_string(kDeviceAddress),
                              kPropertyKindInteger);
  device.Properties->SetValue("RoutingPrefix", "PLANT", kPropertyKindText);
  device.Properties->SetValue("RequestType", "Bench", kPropertyKindList);
  device.ApplyProperties();

  TQVTCPConnection connection{TDevicePropertyList()};  // never opened; only passed on
  TReceiveVariables receiver;
  const std::string reply = ReplyFrame(workload.data);
  if (device.CheckReadReply(connection, 0, reply, receiver, nullptr) != kReplyAccepted ||
      receiver.GetCount() != workload.expectedValues) {
    state.SkipWithError("the reply is not decoded in full");
    return;
  }
  receiver.FreeAll();

  for (auto _ : state) {
    benchmark::DoNotOptimize(device.CheckReadReply(connection, 0, reply, receiver, nullptr));
    receiver.FreeAll();
  }
  state.counters["values"] = workload.expectedValues;
  state.counters["replies/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMicrosecond);

// One typical scaling formula, evaluated by a fresh evaluator as the decoder does.
void BM_EvaluateFormula(benchmark::State& state) {
  std::string error;
  const TValue check = TEvaluation().Evaluation("Round(1234*0.1+5,1)", error);
  if (!error.empty() || check.IsNull()) {
    state.SkipWithError("the formula does not evaluate");
    return;
  }
  for (auto _ : state) {
    TValue value = TEvaluation().Evaluation("Round(1234*0.1+5,1)", error);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EvaluateFormula)->Unit(benchmark::kNanosecond);

// The same formula as an item holds it: the placeholder replaced by the raw value, then
// evaluated.
void BM_EvaluateFormulaWithPlaceholder(benchmark::State& state) {
  const std::string expression = "Round(%VALUE%*0.1+5,1)";
  const std::string raw = "1234";
  std::string error;
  const TValue check = TEvaluation().Evaluation(ReplaceValuePlaceholder(expression, raw), error);
  if (!error.empty() || check.IsNull()) {
    state.SkipWithError("the formula does not evaluate");
    return;
  }
  for (auto _ : state) {
    TValue value = TEvaluation().Evaluation(ReplaceValuePlaceholder(expression, raw), error);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EvaluateFormulaWithPlaceholder)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace orlimbex

BENCHMARK_MAIN();
