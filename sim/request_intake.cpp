// Request intake: Handle checks a request's frame the way the driver does,
// fires an armed fault or hands the request to the adapter model or the ATA
// device, and keeps every request in the log.
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "driver/records.h"
#include "driver/wire.h"
#include "sim/ata_device.h"
#include "sim/emulator.h"
#include "sim/emulator_state.h"
#include "sim/reply_status.h"

namespace sim {

// Builds one JSON object and dumps it without indentation, so a record is a single line that a log
// writer can end with a newline. The ATA fields appear only for SUB_ATA_COMMAND and "closed" only
// when it is true, so a reader must take a missing "closed" as false.
std::string RequestRecord::ToJson() const {
  nlohmann::json line = {{"seq", sequence},        {"adapter", adapter}, {"ioctl", ioctlCode},
                         {"control", controlCode}, {"subCode", subCode}, {"word1", word1},
                         {"word2", word2},         {"channel", channel}, {"status", status}};
  if (subCode == driver::SUB_ATA_COMMAND) {
    line["ataCommand"] = ataCommand;
    line["ataFeatures"] = ataFeatures;
    line["ataDevice"] = ataDevice;
  }
  if (closed) line["closed"] = true;
  return line.dump();
}

// Runs with m_mutex held, as Handle's finish calls it. The observer is therefore called under that
// lock too, and must not call back into an Emulator method that takes it: the mutex is not
// recursive and the thread would block on itself. The number is set on the caller's record before
// the copy, so log and observer show the same sequence.
void Emulator::State::Record(RequestRecord& record) {
  record.sequence = ++sequence;
  ++requestCount;
  ++countBySubCode[record.subCode];
  log.push_back(record);
  // Only the log is bounded. The counters go on rising after old records drop out, so RequestCount
  // can exceed the size of RequestLog.
  if (log.size() > kLogCapacity) log.pop_front();
  if (observer) observer(record);
}

// The first match in the order of adding wins. A negative adapter or channel and an unset sub-code
// or register match anything. With a "once" fault added before an "always" fault that matches the
// same requests, the first request takes the former and later ones the latter.
std::optional<Fault> Emulator::State::TakeFault(const RequestRecord& request, bool hasRegister) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const Fault& f = *it;
    if (f.adapter >= 0 && f.adapter != request.adapter) continue;
    if (f.subCode && *f.subCode != request.subCode) continue;
    // word1 is a register offset only in a register read; for other sub-codes it can be a channel.
    // Without hasRegister, a fault for one register could fire on an unrelated request.
    if (f.registerOffset && (!hasRegister || *f.registerOffset != request.word1)) continue;
    if (f.channel >= 0 && f.channel != request.channel) continue;
    // Copied before the erase, which destroys the element that f refers to and ends the iterator's
    // validity; hence also the immediate return.
    Fault fired = f;
    if (f.once) faults.erase(it);
    return fired;
  }
  return std::nullopt;
}

// The handlers answer by overwriting the payload inside the reply buffer and return a status. With
// 0 the changed payload goes back to the caller; with any other status finish throws the data
// away.
uint32_t Emulator::State::Dispatch(AdapterState& adapter, uint32_t subCode, uint8_t* payload,
                                   uint32_t length, uint64_t nowMs) {
  switch (subCode) {
    case driver::SUB_READ_REGISTER:
      return adapter.ReadRegister(payload, length);
    case driver::SUB_ATA_COMMAND:
      return RunAtaCommand(adapter, payload, length);
    case driver::SUB_ADAPTER_INFO:
      return adapter.ReportAdapterInfo(payload, length);
    case driver::SUB_STATISTICS:
      return adapter.ReportStatistics(payload, length, nowMs);
    case driver::SUB_GET_DEBUG_MASKS:
      return adapter.ReportDebugMasks(payload, length);
    case driver::SUB_SET_DEBUG_MASK:
      return adapter.SetDebugMask(payload, length);
    case driver::SUB_SET_QUEUING_OFF:
      return adapter.SetQueuingOff(payload, length);
    case driver::SUB_SET_QUEUE_DEPTH:
      return adapter.SetQueueDepth(payload, length);
    default:
      return kStatusInvalidFunction;
  }
}

// Long by design: a request's checks in the order the driver makes them; each ends the request.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Reply Emulator::Handle(int adapterNumber, uint32_t ioctlCode, const uint8_t* input,
                       size_t inputSize, uint32_t outputSize) {
  // Held until the reply is ready, so that the fault list, the adapter model and the log change
  // together for one request. The stall wait is given the lock object itself.
  std::unique_lock<std::mutex> lock(m_mutex);
  const bool stallTimedOut = WaitWhileStalled(lock, adapterNumber, input, inputSize);
  // Read after the stall wait, so the model advances to the time the request is answered, not the
  // time it arrived.
  const uint64_t nowMs = m_clock->NowMs();
  m_state->Advance(nowMs);

  RequestRecord record;
  record.adapter = adapterNumber;
  record.ioctlCode = ioctlCode;
  Reply reply;
  // The one way out: every outcome, refusals included, is recorded with its status, and a failing
  // reply carries no data. It moves the reply out, so it may be called only once per request.
  auto finish = [&](uint32_t status) {
    record.status = status;
    m_state->Record(record);
    reply.status = status;
    if (status != 0) reply.data.clear();
    // Every path returns what finish returns, so the reply is handed over.
    return std::move(reply);
  };

  // Looked up after the wait, so that an adapter taken away meanwhile is seen as away.
  AdapterState* adapter = m_state->Find(adapterNumber);
  if (adapter == nullptr || adapter->away) {
    // The driver is gone: the connection ends without an answer.
    record.closed = true;
    reply.closeConnection = true;
    return finish(kStatusNotFunctioning);
  }
  // Comes after the away test: a stalled request whose adapter has gone away ends with a closed
  // connection, not with a timeout status.
  if (stallTimedOut) return finish(VELKOR_ERROR_SEM_TIMEOUT);
  if (ioctlCode != driver::wire::kIoctlScsiMiniport) return finish(kStatusInvalidFunction);
  if (input == nullptr || inputSize < driver::wire::kHeaderLength)
    return finish(kStatusInvalidParameter);

  const auto* header = reinterpret_cast<const driver::wire::SrbIoControl*>(input);
  record.controlCode = header->controlCode.Get();
  const uint32_t length = header->length.Get();
  // Summed in 64 bits because the length comes from the caller. In 32 bits a length of 0xFFFFFFFF
  // would wrap the total to kHeaderLength - 1, which would pass the size checks below.
  const uint64_t total = static_cast<uint64_t>(driver::wire::kHeaderLength) + length;
  // The total must fit the output size as well as the input, because the reply has the same size
  // as the request frame.
  if (header->headerLength.Get() != driver::wire::kHeaderLength ||
      std::memcmp(header->signature, driver::wire::kSignature, driver::wire::kSignatureLength) !=
          0 ||
      total > inputSize || total > outputSize) {
    return finish(kStatusInvalidParameter);
  }
  // Tested before the payload length, so an unknown control code with an empty payload reports an
  // invalid function, not an invalid parameter.
  if (record.controlCode != driver::CTL_REGISTER && record.controlCode != driver::CTL_COMMAND &&
      record.controlCode != driver::CTL_ADAPTER) {
    return finish(kStatusInvalidFunction);
  }
  if (length < sizeof(uint32_t)) return finish(kStatusInvalidParameter);

  // The reply is the request buffer with its payload answered in place.
  reply.data.assign(input, input + total);
  // Points into reply.data, so nothing may resize that vector until Dispatch has written its
  // answer.
  uint8_t* payload = reply.data.data() + driver::wire::kHeaderLength;
  record.subCode = driver::wire::LoadLe32(payload);
  if (length >= 8) record.word1 = driver::wire::LoadLe32(payload + 4);
  if (length >= 12) record.word2 = driver::wire::LoadLe32(payload + 8);

  // Each control code carries only its own group of sub-codes.
  const uint32_t group = record.controlCode - driver::CTL_REGISTER + 1;
  // CTL_REGISTER gives group 1, so it accepts the sub-codes 0x00010000 to 0x0001FFFF. The upper
  // half of a sub-code must equal the group.
  if ((record.subCode >> 16) != group) return finish(kStatusInvalidFunction);

  bool hasRegister = false;
  switch (record.subCode) {
    case driver::SUB_READ_REGISTER:
      hasRegister = length >= 8;
      if (hasRegister) record.channel = adapter->RegisterChannel(record.word1);
      break;
    case driver::SUB_ATA_COMMAND:
    case driver::SUB_SET_QUEUING_OFF:
    case driver::SUB_SET_QUEUE_DEPTH:
      // A channel out of range is not refused here. The record's channel stays as it was, and the
      // request goes on to the handler, which gives the status.
      if (length >= 8 && record.word1 < static_cast<uint32_t>(driver::kChannelCount)) {
        record.channel = static_cast<int>(record.word1);
      }
      break;
    default:
      break;
  }
  if (record.subCode == driver::SUB_ATA_COMMAND &&
      length >= sizeof(driver::wire::AtaCommandPayload)) {
    const auto* command = reinterpret_cast<const driver::wire::AtaCommandPayload*>(payload);
    record.ataCommand = static_cast<uint8_t>(command->registers.command.Get());
    record.ataFeatures = static_cast<uint8_t>(command->registers.features.Get());
    record.ataDevice = static_cast<uint8_t>(command->registers.device.Get());
  }

  // Placed after the frame checks, so a malformed request does not use up a "once" fault, and
  // before Dispatch, so a request made to fail leaves the adapter model untouched. Status 0 means
  // hang up; it is logged as closed with kStatusNotFunctioning.
  if (const auto fault = m_state->TakeFault(record, hasRegister)) {
    if (fault->status == 0) {
      record.closed = true;
      reply.closeConnection = true;
      return finish(kStatusNotFunctioning);
    }
    return finish(fault->status);
  }
  return finish(State::Dispatch(*adapter, record.subCode, payload, length, nowMs));
}

// Added at the end, so an earlier fault that matches the same request is taken first.
void Emulator::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->faults.push_back(fault);
}

void Emulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->faults.clear();
}

// A "once" fault that has fired is already erased and no longer counts.
size_t Emulator::FaultCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->faults.size();
}

// Returns a copy made under the lock, so the caller can walk it while requests go on arriving.
std::vector<RequestRecord> Emulator::RequestLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_state->log.begin(), m_state->log.end()};
}

size_t Emulator::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->requestCount;
}

// Looks up with find, since operator[] would add an entry for a sub-code not yet seen. Requests
// refused before their sub-code was read are counted under the record's initial value.
size_t Emulator::RequestCount(uint32_t subCode) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_state->countBySubCode.find(subCode);
  return it == m_state->countBySubCode.end() ? 0 : it->second;
}

// The sequence number is not reset, so records made after a clear continue the numbering and
// cannot be confused with earlier ones.
void Emulator::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->log.clear();
  m_state->countBySubCode.clear();
  m_state->requestCount = 0;
}

// Takes the lock that observer calls run under, so once this returns the old observer is neither
// running nor called again. Passing nullptr turns observing off.
void Emulator::SetRequestObserver(std::function<void(const RequestRecord&)> observer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->observer = std::move(observer);
}

}  // namespace sim
