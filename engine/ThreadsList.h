// The polling threads of the process: built from the master device list (one thread for all
// devices, or one per serial port), started and stopped together. It also carries the two entry
// points for a remote client's requests: one routed to the device named in the request header,
// and the small XML query language ("TQL") that asks the driver itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/QVCollection.h"
#include "engine/DeviceThread.h"
#include "engine/DriverContext.h"
#include "engine/ExternalRequestHeader.h"
#include "engine/RemoteClient.h"
#include "kernel/TerminalDataClass.h"

namespace orlimbex {

class TDeviceFactory;
class TDeviceList;

struct TThreadRecord {
  std::unique_ptr<TDeviceThread> Thread;
};

class TThreadsList : public TBaseArray {
 public:
  // How long stopping or freeing waits for one thread's loop to end.
  static constexpr uint64_t kStopWaitMs = 3000;

  // `serviceDescription` is the driver's description text, the answer to GET_SERVICE_NAME.
  TThreadsList(TDeviceFactory& factory, const TDriverContext& context,
               std::string serviceDescription);
  ~TThreadsList() override;

  // Tells the thread to end, waits until its loop has ended (serving calls meanwhile, see
  // ServeWhileWaiting), then frees it.
  void FreeItem(void* item) override;

  // Appends the threads for copies of `source`'s devices: one per serial line (RS232Port as
  // SerialLineKey, in the order of each line's first device) with `threadOnPort`, else one for
  // all.
  virtual void BuildThreads(const TDeviceList* source, bool threadOnPort);
  virtual void StartAll();
  // Tells every thread to end and waits for each at most kStopWaitMs. `pump` (or else the one
  // ServeWhileWaiting gave) is called while waiting.
  virtual void StopAll(const std::function<void()>& pump = {});
  // What every wait for the threads calls meanwhile, stopping or freeing them: a thread may be
  // blocked in a synchronous call that only the waiting thread can serve.
  void ServeWhileWaiting(std::function<void()> pump) { pump_ = std::move(pump); }

  // A TQL request to the driver itself; answered on `connection` unless the request is not
  // TQL or its length is wrong. `answer` tells the caller what happened (empty: replied).
  virtual void ProcessTQLRequest(TRemoteClient* connection, TExternalRequestHeader header,
                                 const std::string& message, TTerminalDataClass* log,
                                 std::string& answer);
  // A request for the device named by the header's segment name and address; handed to that
  // device only while its thread idles (Paused acknowledged). Without a device name it is TQL.
  virtual void DoExternalRequest(TRemoteClient* connection, TExternalRequestHeader header,
                                 const std::string& message, TTerminalDataClass* log,
                                 std::string& answer);

  // Sends header (its length set to the body's size) and body; `answer` is empty on success.
  static void SendReply(TRemoteClient* connection, TExternalRequestHeader header,
                        const std::string& body, std::string& answer);

  TDeviceThread* Thread(int32_t index) const;

  bool Started = false;

 private:
  TDeviceFactory& factory_;
  const TDriverContext& context_;
  std::string serviceDescription_;
  std::function<void()> pump_;
};

}  // namespace orlimbex
