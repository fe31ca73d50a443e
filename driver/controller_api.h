// The request layer: every driver operation of the tool is one method here.
// Operations return true on success and write results only into the caller's
// records, which stay untouched on failure. The last operation's outcome is
// kept on the object, so a caller that got false asks LastOutcome() why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/ioctlscsiminiport.h"
#include "driver/records.h"
#include "driver/trace.h"

namespace driver {

namespace wire {
struct AdapterInfoPayload;
}

// What one adapter number's driver does when asked for the adapter's
// information.
enum class AdapterPresence {
  Absent,   // Its control device does not open.
  Answers,  // The adapter-information request succeeds.
  Fails,    // The device opens but the request fails (LastOutcome() says how).
};

// What an operation asked the driver for.
enum class Request : uint8_t {
  None,       // Nothing asked yet.
  Discovery,  // ReadAdapters as a whole.
  Probe,      // Opening an adapter's control device.
  AdapterInfo,
  ReadRegister,
  PortTopology,  // ReadPortTopology as a whole.
  AtaCommand,
  Statistics,
  DebugMasks,
  SetDebugMask,
  SetQueuingOff,
  SetQueueDepth,
};

// How the last operation ended. A composite operation (discovery, topology)
// that fails part-way names the request inside it that failed.
struct RequestOutcome {
  enum class Result : uint8_t {
    Succeeded,
    Refused,   // Nothing was sent: arguments out of range, or no memory for it.
    Failed,    // The device calls or the driver failed it; status says how.
    Unusable,  // Answered, but with a reply the tool cannot use.
    NotAsked,  // Not sent: the adapter let an earlier request of the same
               // operation time out (status says so).
  };
  Request request = Request::None;
  uint32_t adapterNumber = 0;
  Result result = Result::Succeeded;
  // The Win32 status when the request failed with one; 0 otherwise.
  uint32_t status = 0;

  bool Succeeded() const { return result == Result::Succeeded; }
  // The request, or an earlier one to the same adapter, got no answer in time.
  bool TimedOut() const;
};

// Receives each device's IDENTIFY data as the device sent it, on every
// successful IdentifyDevice (the topology read's among them).
using IdentifySink = std::function<void(uint32_t adapterNumber, int channel, int pmPort,
                                        const uint8_t (&data)[kIdentifyLength])>;

// Receives each adapter's record as soon as discovery has it whole, before
// discovery asks the next adapter number.
using AdapterSink = std::function<void(const AdapterInfo& record)>;

class ControllerApi {
 public:
  ControllerApi() = default;

  // The bounds of the seconds a driver may take over one request.
  static constexpr uint32_t kMinRequestTimeout = 1;
  static constexpr uint32_t kMaxRequestTimeout = 60;
  // Sets the timeout every later request carries; false (and nothing
  // changed) outside the bounds.
  bool SetRequestTimeout(uint32_t seconds);
  uint32_t RequestTimeout() const { return m_transport.TimeoutSeconds(); }

  // One operation of a front end: a user's action, a command, one scrape.
  // A request that times out costs the whole timeout, so once one request to
  // an adapter has timed out, the operation sends that adapter nothing more:
  // each later request to it ends at once as NotAsked, with the timeout's
  // status. Operations nest and the outermost one ends them; discovery and
  // the topology read are operations of their own when none is open.
  class Operation {
   public:
    explicit Operation(ControllerApi& api);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

   private:
    ControllerApi& m_api;
  };
  bool InOperation() const { return m_operationDepth > 0; }
  // The first adapter that stopped answering in the open operation, or -1.
  int FirstSilentAdapter() const { return m_firstSilentAdapter; }
  // The adapter let a request of the open operation time out.
  bool IsSilent(int adapterNumber) const {
    return adapterNumber >= 0 && adapterNumber < kMaxAdapters &&
           (m_silentAdapters & (1u << static_cast<unsigned>(adapterNumber))) != 0;
  }

  // Discovery: clears capacity records, then fills one per adapter found, from
  // the first record on, trying adapter numbers 0 .. min(capacity, 9) - 1.
  // An adapter number that fails is left out and the numbers after it are
  // still tried; false, with the first failure's outcome, when one failed.
  bool ReadAdapters(AdapterInfo* records, int capacity);
  // Discovery of one adapter number: its information request, then its host
  // bus registers. Answers: record whole (and handed to the adapter sink).
  // Fails: LastOutcome() names the request; record holds what the
  // information request said when only a bus register read failed (else its
  // adapterNumber is -1). Absent: the control device does not open.
  // traceLine, when given, receives discovery's trace line instead of the
  // trace sink (for a caller that asks several numbers at once and writes
  // the lines in order with Trace).
  AdapterPresence DiscoverAdapter(uint32_t number, AdapterInfo& record,
                                  std::string* traceLine = nullptr);
  void Trace(std::string_view line) const { m_trace(line); }
  // Takes the outcome of a request another api sent for this one's caller:
  // it becomes LastOutcome(), and an adapter that timed out is asked nothing
  // more in the open operation.
  void TakeOutcome(const RequestOutcome& outcome);
  bool ReadRegister(uint32_t adapterNumber, uint32_t offset, uint32_t& value);
  // Discovery leaves out an adapter whose information request fails; this
  // tells such an adapter from one that is not there.
  AdapterPresence ProbeAdapterPresence(uint32_t adapterNumber);

  // Topology of the adapter at records[adapterIndex] into entries[0..capacity).
  // Refused when its devices and multipliers need more entries than that.
  bool ReadPortTopology(int adapterIndex, const AdapterInfo* records, PortInfo* entries,
                        int capacity);
  bool ReadDirectDevice(const AdapterInfo& adapter, int channel, PortInfo& entry);
  // Writes the multiplier's entry at first and its devices after it (at most
  // 16 entries); nextFree receives the first entry not used.
  bool ReadPortMultiplier(const AdapterInfo& adapter, int channel, PortInfo* first,
                          PortInfo*& nextFree);
  // The same, writing no entry at or after end: a multiplier that reports
  // more device ports than fit is refused before its ports are asked.
  bool ReadPortMultiplier(const AdapterInfo& adapter, int channel, PortInfo* first,
                          const PortInfo* end, PortInfo*& nextFree);
  bool ReadPmRegister(uint32_t adapterNumber, int channel, int port, uint32_t registerNumber,
                      uint32_t& value);
  bool IdentifyDevice(uint32_t adapterNumber, int channel, int pmPort, PortInfo& entry);
  // IDENTIFY DEVICE's 512 bytes as the device sent them; untouched on failure.
  bool ReadIdentifyData(uint32_t adapterNumber, int channel, int pmPort,
                        uint8_t (&data)[kIdentifyLength]);
  // One pass-through ATA command; data holds dataLength bytes.
  bool SendAtaCommand(uint32_t adapterNumber, int channel, int pmPort, AtaDirection direction,
                      uint8_t* data, uint32_t dataLength, AtaRegisters& registers);

  bool ReadStatistics(uint32_t adapterNumber, StatisticsBlock& block);
  bool ReadDebugMasks(uint32_t adapterNumber, DebugMaskBlock& block);
  bool SetDebugMask(uint32_t adapterNumber, uint32_t module, uint32_t mask);
  bool SetQueuingOff(uint32_t adapterNumber, uint32_t channel, bool off);
  bool SetQueueDepth(uint32_t adapterNumber, uint32_t channel, uint32_t depth);

  const RequestOutcome& LastOutcome() const { return m_outcome; }

  IoctlScsiMiniport& Transport() { return m_transport; }
  // A caller that needs more of IDENTIFY than the topology keeps takes it
  // here rather than ask each device again. Returns the sink it replaces.
  IdentifySink SetIdentifySink(IdentifySink sink);
  // A caller that can use an adapter before discovery has asked them all
  // takes each here. Returns the sink it replaces.
  AdapterSink SetAdapterSink(AdapterSink sink);
  // Discovery's trace line goes to standard output unless the program says
  // otherwise.
  void SetTraceSink(trace::Sink sink) { m_trace = sink; }

 private:
  bool RequestAdapterInfo(uint32_t adapterNumber, wire::AdapterInfoPayload& payload);
  // Outcome bookkeeping: Refuse and Unusable record an end and return false;
  // Sent records what the transport said about a request that went out.
  bool Refuse(Request request, uint32_t adapterNumber);
  bool Unusable(Request request, uint32_t adapterNumber);
  bool Sent(Request request, uint32_t adapterNumber, bool succeeded);
  bool Succeed(Request request, uint32_t adapterNumber);
  // True, with the NotAsked outcome recorded, when the open operation already
  // saw this adapter time out.
  bool Silent(Request request, uint32_t adapterNumber);
  // One fixed-layout request, its outcome recorded (defined with the requests).
  using SendFunction = bool (IoctlScsiMiniport::*)(uint32_t, uint8_t*, uint32_t);
  template <typename Payload>
  bool Exchange(Request request, SendFunction send, uint32_t adapterNumber, Payload& payload,
                uint32_t lengthSent);
  // The three-word settings share one shape; only the sub-code and the
  // length sent differ.
  bool SendSetting(Request request, uint32_t adapterNumber, uint32_t subCode, uint32_t word1,
                   uint32_t word2, uint32_t lengthSent);

  IoctlScsiMiniport m_transport;
  RequestOutcome m_outcome;
  trace::Sink m_trace = trace::ToStandardOutput;
  IdentifySink m_identifySink;
  AdapterSink m_adapterSink;
  int m_operationDepth = 0;
  uint32_t m_silentAdapters = 0;  // Bit n: adapter n timed out in this operation.
  int m_firstSilentAdapter = -1;
};

}  // namespace driver
