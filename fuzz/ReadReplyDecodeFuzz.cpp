// Any bytes as a device's reply to each read request of a fixed description: checked and
// decoded into values or refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "description/DevicePropertyList.h"
#include "description/EDDModbusFile.h"
#include "engine/DriverContext.h"
#include "kernel/ReceiveVariables.h"
#include "kernel/TerminalDataClass.h"
#include "modbus/ModbusDevice.h"
#include "modbus/ModbusProperty.h"
#include "transport/QVTCPConnection.h"

namespace {

using namespace orlimbex;

// Every type name, every delivery, formulas on %VALUE% (one that fails) and subitems, spread
// over requests of each read function.
const char kDescription[] =
    "<EDDV3_Quorvantis><device name=\"fuzz\"><requestlist>"
    "<request name=\"small\" address=\"0\" size=\"4\" function=\"3\"><datablock>"
    "<item type=\"byte\" proc=\"bitset\" qvaddress=\"20\"/>"
    "<item type=\"8u\" proc=\"alarmcode\" qvaddress=\"3\"/>"
    "<item type=\"shortint\" proc=\"value\" qvaddress=\"1\" expression=\"%VALUE%*2\"/>"
    "<item type=\"8s\" proc=\"bitstring\" qvaddress=\"30\"/>"
    "<item type=\"short\" proc=\"Empty\" qvaddress=\"2\"/>"
    "<item type=\"smallint\" proc=\"value\" qvaddress=\"4\"/>"
    "<item type=\"integer\" proc=\"Empty\">"
    "<subitem type=\"single\" proc=\"value\" qvaddress=\"5\" expression=\"%VALUE%/10\"/>"
    "<subitem type=\"word\" proc=\"alarmcode\" qvaddress=\"6\" expression=\"%VALUE%/0\"/>"
    "</item></datablock></request>"
    "<request name=\"words\" address=\"100\" size=\"8\" function=\"4\"><datablock>"
    "<item type=\"16s\" proc=\"value\" qvaddress=\"7\"/>"
    "<item type=\"int16\" proc=\"bitset\" qvaddress=\"40\"/>"
    "<item type=\"word\" proc=\"value\" qvaddress=\"8\" expression=\"Round(%VALUE%/60,1)\"/>"
    "<item type=\"uinteger\" proc=\"value\" qvaddress=\"9\" expression=\"%VALUE%/\"/>"
    "<item type=\"16u\" proc=\"alarmcode\" qvaddress=\"10\"/>"
    "<item type=\"uint16\" proc=\"value\" qvaddress=\"11\"/>"
    "<item type=\"longint\" proc=\"value\" qvaddress=\"12\"/>"
    "<item type=\"32s\" proc=\"bitset\" qvaddress=\"60\"/>"
    "</datablock></request>"
    "<request name=\"longs\" address=\"200\" size=\"16\" function=\"3\"><datablock>"
    "<item type=\"longword\" proc=\"value\" qvaddress=\"13\"/>"
    "<item type=\"32u\" proc=\"alarmcode\" qvaddress=\"14\"/>"
    "<item type=\"32s_swap\" proc=\"value\" qvaddress=\"15\" expression=\"%VALUE%*0.5\"/>"
    "<item type=\"32u_swap\" proc=\"Empty\">"
    "<subitem type=\"single\" proc=\"value\" qvaddress=\"16\" expression=\"Round(%VALUE%/60,1)\"/>"
    "<subitem type=\"byte\" proc=\"bitset\" qvaddress=\"70\"/></item>"
    "<item type=\"single\" proc=\"value\" qvaddress=\"17\" expression=\"Round(%VALUE%,2)\"/>"
    "<item type=\"float\" proc=\"bitset\" qvaddress=\"80\"/>"
    "<item type=\"single_swap\" proc=\"value\" qvaddress=\"18\"/>"
    "<item type=\"single_swap\" proc=\"alarmcode\" qvaddress=\"19\"/>"
    "</datablock></request>"
    "<request name=\"coils\" address=\"0\" size=\"16\" function=\"1\"><datablock>"
    "<item type=\"byte\" proc=\"bitset\" qvaddress=\"100\"/>"
    "<item type=\"byte\" proc=\"value\" qvaddress=\"101\" expression=\"%VALUE%+1\"/>"
    "</datablock></request>"
    "<request name=\"inputs\" address=\"0\" size=\"8\" function=\"2\"><datablock>"
    "<item type=\"8u\" proc=\"alarmcode\" qvaddress=\"2\"/></datablock></request>"
    "</requestlist></device></EDDV3_Quorvantis>";

// Built once and kept for the whole process: the loaded description, a context that points at it,
// a device configured for it and a connection to hand to the reply checks.
struct TFixture {
  // Members are built in declaration order, so context exists before device receives its address
  // here; they are destroyed in reverse, so device goes before context and file.
  TFixture() : device(&context), connection(TDevicePropertyList()) {
    // The whole description is passed as a single line; if it does not load, the process aborts,
    // since every later step needs its requests.
    if (!file.LoadFromStrings({kDescription})) std::abort();
    // Points the context the device was built with at the loaded file, before Create and
    // ApplyProperties run.
    context.DeviceDescriptionFile = &file;
    device.Create();
    // RequestType names the device "fuzz" of kDescription, the same name FindDevice looks up
    // below; the address and prefix are plain fixed values.
    device.Properties->SetValue("DeviceAddress", "1", kPropertyKindInteger);
    device.Properties->SetValue("RoutingPrefix", "FUZZ", kPropertyKindText);
    device.Properties->SetValue("RequestType", "fuzz", kPropertyKindList);
    device.ApplyProperties();
    const TDeviceDescription* description = file.FindDevice("fuzz");
    // A missing device also aborts, so the entry can use FindDevice's answer without a null check.
    if (description == nullptr) std::abort();
    // The loop bound for both passes in the entry; the first pass goes one past it.
    requests = description->Requests.GetCount();
  }

  TEDDModbusFile file;
  TDriverContext context;
  TModbus_Device device;
  // Built from an empty property list and only passed to each CheckReadReply call.
  TQVTCPConnection connection;
  int32_t requests = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the description is parsed once; the device object, and whatever state it keeps, is
  // shared by every run in the process.
  static TFixture fixture;
  // The raw input as a byte string, embedded zero bytes included.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  TReceiveVariables receiver;
  TTerminalDataClass log;
  // One past the last request too: the device must refuse an index it has no request for.
  for (int32_t index = 0; index <= fixture.requests; ++index) {
    // Both are emptied before each request so that values and log lines from one request do not
    // pile into the next.
    receiver.FreeAll();
    log.Clear();
    (void)fixture.device.CheckReadReply(fixture.connection, index, reply, receiver, &log);
  }
  // A valid frame with its check digits is rare; the raw bytes as data reach every decoder.
  const TDeviceDescription* description = fixture.file.FindDevice("fuzz");
  // Stops below requests: Request(index) is dereferenced without a check, so only the first pass
  // tries the index one past the end.
  for (int32_t index = 0; index < fixture.requests; ++index) {
    receiver.FreeAll();
    log.Clear();
    (void)fixture.device.DecodeReceivedData(*description->Requests.Request(index), reply, receiver,
                                            &log);
  }
  // Every outcome returns 0; only a crash or an abort counts as a failure.
  return 0;
}
