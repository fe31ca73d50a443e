/*
 * Turns calls about adapters, registers, ports and settings into sub-coded requests to a miniport
 * driver and decodes the replies into plain structures. Payload structs travel through Exchange
 * and ATA commands through SendAtaCommand; both consult Silent first and pass the transport's
 * result to Sent, which records it in m_outcome. An Operation scope lets a run of requests
 * remember which adapters timed out, so that later requests to them fail at once instead of
 * waiting again. Discovery comes before topology: ReadPortTopology walks the attachments that
 * DiscoverAdapter stored in the caller's records.
 */
#include "driver/controller_api.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "driver/device_constants.h"
#include "driver/registers.h"
#include "driver/status_text.h"
#include "driver/wire.h"

namespace driver {

namespace {

// One request buffer: the header followed by the payload, zero-filled, owned
// for the duration of one operation.
class RequestBuffer {
 public:
  // The sum is formed in size_t rather than in 32 bits, and the trailing parentheses zero the
  // bytes. A failed allocation leaves a null pointer instead of throwing, so Allocated must be
  // checked before the buffer is used.
  RequestBuffer(uint32_t headerLength, uint32_t payloadLength)
      : m_headerLength(headerLength),
        m_data(new (std::nothrow) uint8_t[size_t{headerLength} + payloadLength]()) {}

  [[nodiscard]] bool Allocated() const { return m_data != nullptr; }
  uint8_t* Data() { return m_data.get(); }
  uint8_t* Payload() { return m_data.get() + m_headerLength; }

  // Copies bytes instead of casting the pointer, because the payload starts after a header of
  // run-time length and may not be aligned for T. The offset is not checked: the caller must have
  // allocated at least offset + sizeof(T) payload bytes.
  template <typename T>
  T Read(size_t offset = 0) {
    T value;
    std::memcpy(&value, Payload() + offset, sizeof value);
    return value;
  }
  template <typename T>
  void Write(const T& value, size_t offset = 0) {
    std::memcpy(Payload() + offset, &value, sizeof value);
  }

 private:
  uint32_t m_headerLength;
  std::unique_ptr<uint8_t[]> m_data;
};

// Also keeps the shifts in Silent and TakeOutcome defined. They use one bit of a 32-bit word per
// adapter number (adapter 3 is 0x8), so kMaxAdapters must not exceed 32.
bool ValidAdapterNumber(uint32_t n) { return n < static_cast<uint32_t>(kMaxAdapters); }
bool ValidChannel(int channel) { return channel >= 0 && channel < kChannelCount; }
bool ValidPmPort(int port) { return port >= 0 && port < kPmPortsPerChannel; }

uint8_t LowByte(const wire::Le16& word) { return static_cast<uint8_t>(word.Get() & 0xFF); }

// Largest ATA data length whose request length (data + 72 + header) still fits
// the 32-bit size handed to the driver.
constexpr uint32_t kMaxAtaDataLength = UINT32_MAX - wire::AtaCommandLength(0) - wire::kHeaderLength;

}  // namespace

// NotAsked counts as well as Failed, so a request skipped because of an earlier timeout looks to
// callers like the timeout itself. Refused and Unusable outcomes carry status 0 and are ruled out
// by the result before the status is classified.
bool RequestOutcome::TimedOut() const {
  return (result == Result::Failed || result == Result::NotAsked) &&
         ClassifyFailure(status) == FailureKind::NoAnswer;
}

// Both limits are accepted values. A value outside them leaves the transport's timeout as it was.
bool ControllerApi::SetRequestTimeout(uint32_t seconds) {
  if (seconds < kMinRequestTimeout || seconds > kMaxRequestTimeout) {
    return false;
  }
  m_transport.SetTimeoutSeconds(seconds);
  return true;
}

// Operations nest, and only the outermost one clears the memory of silent adapters. When
// ReadAdapters calls DiscoverAdapter the depth goes 1, 2, 1, so a timeout noted in the inner scope
// still holds in the outer one.
ControllerApi::Operation::Operation(ControllerApi& api) : m_api(api) {
  if (m_api.m_operationDepth++ == 0) {
    m_api.m_silentAdapters = 0;
    m_api.m_firstSilentAdapter = -1;
  }
}

ControllerApi::Operation::~Operation() {
  if (--m_api.m_operationDepth == 0) {
    m_api.m_silentAdapters = 0;
    m_api.m_firstSilentAdapter = -1;
  }
}

// Returns true when the request must be skipped, and then has already recorded the outcome, so the
// caller just returns its failure. Outside an operation it returns false, and the request is sent.
bool ControllerApi::Silent(Request request, uint32_t adapterNumber) {
  if (m_operationDepth == 0 || !ValidAdapterNumber(adapterNumber) ||
      (m_silentAdapters & (1u << adapterNumber)) == 0) {
    return false;
  }
  // Stored directly rather than through TakeOutcome, since the adapter's bit is already set. The
  // timeout status is there for TimedOut to classify.
  m_outcome = {request, adapterNumber, RequestOutcome::Result::NotAsked, VELKOR_ERROR_SEM_TIMEOUT};
  return true;
}

// For requests stopped before they reach the transport, by a bad argument, lack of room or a
// failed allocation. Returning false lets callers record and fail in one statement.
bool ControllerApi::Refuse(Request request, uint32_t adapterNumber) {
  m_outcome = {request, adapterNumber, RequestOutcome::Result::Refused, 0};
  return false;
}

// For replies that arrived but whose contents cannot be decoded, which sets them apart from a
// failed request.
bool ControllerApi::Unusable(Request request, uint32_t adapterNumber) {
  m_outcome = {request, adapterNumber, RequestOutcome::Result::Unusable, 0};
  return false;
}

bool ControllerApi::Succeed(Request request, uint32_t adapterNumber) {
  m_outcome = {request, adapterNumber, RequestOutcome::Result::Succeeded, 0};
  return true;
}

// The send is evaluated as the argument, so it has finished when this body runs and LastStatus
// belongs to it. Do not put another transport call between the two.
bool ControllerApi::Sent(Request request, uint32_t adapterNumber, bool succeeded) {
  if (succeeded) {
    return Succeed(request, adapterNumber);
  }
  TakeOutcome({request, adapterNumber, RequestOutcome::Result::Failed, m_transport.LastStatus()});
  return false;
}

// The payload goes out at the start of a zero-filled buffer of lengthSent
// bytes and, on success, holds the driver's reply read back in the same
// layout.
template <typename Payload>
bool ControllerApi::Exchange(Request request, SendFunction send, uint32_t adapterNumber,
                             Payload& payload, uint32_t lengthSent) {
  // The payload is copied whole into the buffer and read back whole, so a shorter length would run
  // past the end of it. A longer length is allowed; the bytes after the payload stay zero.
  if (lengthSent < sizeof(Payload)) {
    return Refuse(request, adapterNumber);
  }
  if (Silent(request, adapterNumber)) {
    return false;
  }
  RequestBuffer buffer(m_transport.HeaderLength(), lengthSent);
  if (!buffer.Allocated()) {
    return Refuse(request, adapterNumber);
  }
  buffer.Write(payload);
  if (!Sent(request, adapterNumber,
            (m_transport.*send)(adapterNumber, buffer.Data(), lengthSent))) {
    return false;
  }
  // Reached only on success, so a failed exchange leaves the caller's payload as it was filled in
  // for sending.
  payload = buffer.Read<Payload>();
  return true;
}

bool ControllerApi::ReadAdapters(AdapterInfo* records, int capacity) {
  if (records == nullptr || capacity < 0) {
    return Refuse(Request::Discovery, 0);
  }
  // Held across the whole loop so that the nested operations in DiscoverAdapter do not clear the
  // silent adapters between numbers.
  const Operation operation(*this);
  for (int i = 0; i < capacity; ++i) {
    records[i] = AdapterInfo{};
    // Marks the record unused. Adapters that answer are packed to the front: if 0 and 2 answer and
    // 1 is absent, they fill records[0] and records[1], and the rest keep -1.
    records[i].adapterNumber = -1;
  }
  // Each adapter number is asked on its own: one that fails or lets a request
  // time out is left out (the operation asks it nothing more) and the numbers
  // after it are still asked. The first failure's outcome is the result.
  std::optional<RequestOutcome> firstFailure;
  // Capacity limits the numbers tried, not just the records stored: with room for 2, only adapters
  // 0 and 1 are asked. Each number yields at most one record, so the write position cannot pass
  // the end.
  const int tried = capacity < kMaxAdapters ? capacity : kMaxAdapters;
  AdapterInfo* record = records;
  for (int n = 0; n < tried; ++n) {
    AdapterInfo found{};
    switch (DiscoverAdapter(static_cast<uint32_t>(n), found)) {
      case AdapterPresence::Answers:
        *record++ = found;
        break;
      case AdapterPresence::Fails:
        // Copied now because m_outcome is overwritten as soon as the next number is asked.
        if (!firstFailure) {
          firstFailure = m_outcome;
        }
        break;
      case AdapterPresence::Absent:
        break;
    }
  }
  if (firstFailure) {
    // The records found are kept even though the call returns false, so a caller can still use the
    // adapters that answered.
    m_outcome = *firstFailure;
    return false;
  }
  return Succeed(Request::Discovery, 0);
}

void ControllerApi::TakeOutcome(const RequestOutcome& outcome) {
  m_outcome = outcome;
  // Outside an operation nothing is remembered, because no scope would clear the bit again. The
  // range check protects the shift.
  if (outcome.TimedOut() && m_operationDepth > 0 && ValidAdapterNumber(outcome.adapterNumber)) {
    m_silentAdapters |= 1u << outcome.adapterNumber;
    // Later silent adapters add their bit but do not replace the first number.
    if (m_firstSilentAdapter < 0) {
      m_firstSilentAdapter = static_cast<int>(outcome.adapterNumber);
    }
  }
}

// A failed probe means Absent, while a failure after a successful probe means Fails; in both cases
// m_outcome holds the request that failed. The record is usable as soon as the information request
// succeeds, even if the result is Fails.
AdapterPresence ControllerApi::DiscoverAdapter(uint32_t number, AdapterInfo& record,
                                               std::string* traceLine) {
  record = AdapterInfo{};
  record.adapterNumber = -1;
  if (!ValidAdapterNumber(number)) {
    Refuse(Request::Probe, number);
    return AdapterPresence::Absent;
  }
  const Operation operation(*this);
  if (Silent(Request::Probe, number)) {
    return AdapterPresence::Fails;
  }
  // Probing first separates a number with no adapter behind it from an adapter that cannot
  // describe itself.
  if (!Sent(Request::Probe, number, m_transport.ProbeAdapter(number))) {
    return AdapterPresence::Absent;
  }
  wire::AdapterInfoPayload payload{};
  if (!RequestAdapterInfo(number, payload)) {
    return AdapterPresence::Fails;
  }

  const int n = static_cast<int>(number);
  char line[160];
  const int length =
      std::snprintf(line, sizeof line,
                    "read Adapter %d [coreId%d] pciAttr: deviceID %x revId %x, attached[2] %d\n", n,
                    static_cast<int>(payload.coreId.Get()), payload.deviceId.Get(),
                    payload.revision.Get(), static_cast<int>(payload.attached[2].Get()));
  // snprintf returns the length the full text would need, so a result of 160 or more means the
  // line was cut. Such a line is dropped, as is one that failed to format.
  if (length > 0 && static_cast<size_t>(length) < sizeof line) {
    // A caller that passes traceLine receives the text itself, and m_trace is not called for it.
    if (traceLine != nullptr) {
      traceLine->assign(line, static_cast<size_t>(length));
    } else {
      m_trace(std::string_view(line, static_cast<size_t>(length)));
    }
  }

  AdapterInfo filled{};
  filled.adapterNumber = n;
  // The reply holds 32-bit words; only the low 16 bits are kept as the device number, so
  // 0x00021234 becomes 0x1234. The family and bus decisions below use this shortened value.
  filled.deviceId = static_cast<uint16_t>(payload.deviceId.Get() & 0xFFFF);
  filled.revision = static_cast<uint8_t>(payload.revision.Get() & 0xFF);
  filled.baseAddress = payload.baseAddress.Get() & regs::kBaseAddressMask;
  for (int c = 0; c < kChannelCount; ++c) {
    const uint32_t attached = payload.attached[c].Get();
    // Values the tool does not know are not stored: the channel stays empty.
    if (attached <= static_cast<uint32_t>(AttachPortMultiplier)) {
      filled.attached[c] = static_cast<Attachment>(attached);
    }
    filled.queueDepth[c] = static_cast<int32_t>(payload.queueDepth[c].Get());
  }
  filled.family = family::Classify(filled.deviceId);
  // What the information request said is the caller's even when a bus
  // register read fails after it.
  record = filled;

  // The device number selects which bus registers are read. On the PCI Express path the bus mode
  // is known before any read, so a failed read still returns the mode, without a speed.
  if (family::IsPciExpressPart(filled.deviceId)) {
    filled.busMode = PciExpress;
    uint32_t linkStatus = 0;
    if (!ReadRegister(number, regs::kPcieLinkStatus, linkStatus)) {
      record = filled;
      return AdapterPresence::Fails;  // The register read's outcome stands.
    }
    filled.busSpeed = DecodePcieBus(linkStatus).speed;
  } else {
    uint32_t clockStatus = 0;
    uint32_t mode = 0;
    if (!ReadRegister(number, regs::kPciClockStatus, clockStatus) ||
        !ReadRegister(number, regs::kPciXMode, mode)) {
      return AdapterPresence::Fails;
    }
    const BusDecoding bus = DecodePciBus(clockStatus, mode);
    filled.busMode = bus.mode;
    filled.busSpeed = bus.speed;
  }
  record = filled;
  // Called only for a complete record; an adapter that fails at a bus register does not reach the
  // sink.
  if (m_adapterSink) {
    m_adapterSink(record);
  }
  return Succeed(Request::Discovery, number) ? AdapterPresence::Answers : AdapterPresence::Fails;
}

// Works on its own copy, so the caller's payload changes only when the request succeeds.
bool ControllerApi::RequestAdapterInfo(uint32_t adapterNumber, wire::AdapterInfoPayload& payload) {
  wire::AdapterInfoPayload exchanged{};
  exchanged.subCode.Set(SUB_ADAPTER_INFO);
  if (!Exchange(Request::AdapterInfo, &IoctlScsiMiniport::SendAdapterRequest, adapterNumber,
                exchanged, kAdapterInfoLength)) {
    return false;
  }
  payload = exchanged;
  return true;
}

// Does the probe and the information request of DiscoverAdapter but reads no bus registers and
// calls neither the trace nor the sink. It opens no operation, so a timeout is remembered only if
// the caller holds one.
AdapterPresence ControllerApi::ProbeAdapterPresence(uint32_t adapterNumber) {
  if (!ValidAdapterNumber(adapterNumber)) {
    Refuse(Request::Probe, adapterNumber);
    return AdapterPresence::Absent;
  }
  if (Silent(Request::Probe, adapterNumber)) {
    return AdapterPresence::Fails;
  }
  if (!Sent(Request::Probe, adapterNumber, m_transport.ProbeAdapter(adapterNumber))) {
    return AdapterPresence::Absent;
  }
  wire::AdapterInfoPayload payload{};
  return RequestAdapterInfo(adapterNumber, payload) ? AdapterPresence::Answers
                                                    : AdapterPresence::Fails;
}

// The offset goes out in word1 and the driver's value comes back in word2 of the same payload. On
// failure value is left alone.
bool ControllerApi::ReadRegister(uint32_t adapterNumber, uint32_t offset, uint32_t& value) {
  if (!ValidAdapterNumber(adapterNumber)) {
    return Refuse(Request::ReadRegister, adapterNumber);
  }
  wire::ThreeWordPayload payload{};
  payload.subCode.Set(SUB_READ_REGISTER);
  payload.word1.Set(offset);
  if (!Exchange(Request::ReadRegister, &IoctlScsiMiniport::SendRegisterRequest, adapterNumber,
                payload, kReadRegisterLength)) {
    return false;
  }
  value = payload.word2.Get();
  return true;
}

// Relies on the attachments and family already stored in the record and does not discover the
// adapter again. If a channel fails, the entries filled for earlier channels stay valid in the
// table although the call returns false.
bool ControllerApi::ReadPortTopology(int adapterIndex, const AdapterInfo* records,
                                     PortInfo* entries, int capacity) {
  // The index addresses the frame's adapter table; its record must name a
  // driver adapter.
  if (records == nullptr || entries == nullptr || capacity <= 0 || adapterIndex < 0 ||
      adapterIndex >= kAdapterTableSize) {
    return Refuse(Request::PortTopology, 0);
  }
  const AdapterInfo& adapter = records[adapterIndex];
  if (adapter.adapterNumber < 0 || adapter.adapterNumber >= kMaxAdapters) {
    return Refuse(Request::PortTopology, 0);
  }
  const auto number = static_cast<uint32_t>(adapter.adapterNumber);
  const Operation operation(*this);
  for (int i = 0; i < capacity; ++i) {
    // Only the valid mark is cleared. The readers below start from a copy of the entry, so a field
    // they do not set keeps its previous content.
    entries[i].valid = 0;
  }
  // Each channel takes the entries it needs where the last one ended: a
  // direct device one, a multiplier one for itself and one for each device
  // port it reports. The read fails only when they run out.
  PortInfo* slot = entries;
  PortInfo* const end = entries + capacity;
  for (int c = 0; c < kChannelCount; ++c) {
    switch (adapter.attached[c]) {
      case AttachDevice:
        if (slot == end) {
          return Refuse(Request::PortTopology, number);
        }
        if (!ReadDirectDevice(adapter, c, *slot)) {
          return false;
        }
        ++slot;
        break;
      case AttachPortMultiplier: {
        PortInfo* slotAfter = nullptr;
        // No check for a full table is needed here: with slot equal to end the callee refuses.
        // slotAfter is set only on success, so it must not be used before the result is checked.
        if (!ReadPortMultiplier(adapter, c, slot, end, slotAfter)) {
          return false;
        }
        slot = slotAfter;
        break;
      }
      default:
        break;
    }
  }
  return Succeed(Request::PortTopology, number);
}

bool ControllerApi::ReadDirectDevice(const AdapterInfo& adapter, int channel, PortInfo& entry) {
  if (!ValidChannel(channel) || adapter.adapterNumber < 0) {
    return Refuse(Request::PortTopology, static_cast<uint32_t>(adapter.adapterNumber));
  }
  const auto number = static_cast<uint32_t>(adapter.adapterNumber);
  // Built on a copy so that a failure leaves the caller's entry as it was.
  PortInfo filled = entry;
  uint32_t status = 0;
  if (!ReadRegister(number, regs::ChannelStatusRegister(adapter.family, channel), status)) {
    return false;
  }
  // The status is decoded before the identify command is sent, so a channel whose status is
  // rejected costs no ATA command.
  if (!regs::DecodeChannelStatus(status, filled.speed)) {
    return Unusable(Request::ReadRegister, number);
  }
  if (!IdentifyDevice(number, channel, 0, filled)) {
    return false;
  }
  filled.valid = 1;
  filled.channel = static_cast<uint8_t>(channel);
  filled.pmPort = 0;
  entry = filled;
  return true;
}

// Without an explicit end, the caller must provide kPmPortsPerChannel entries starting at first. A
// null first is passed on as null, without pointer arithmetic, and is refused by the overload
// below.
bool ControllerApi::ReadPortMultiplier(const AdapterInfo& adapter, int channel, PortInfo* first,
                                       PortInfo*& nextFree) {
  return ReadPortMultiplier(adapter, channel, first,
                            first == nullptr ? nullptr : first + kPmPortsPerChannel, nextFree);
}

bool ControllerApi::ReadPortMultiplier(const AdapterInfo& adapter, int channel, PortInfo* first,
                                       const PortInfo* end, PortInfo*& nextFree) {
  if (!ValidChannel(channel) || adapter.adapterNumber < 0 || first == nullptr || first >= end) {
    return Refuse(Request::PortTopology, static_cast<uint32_t>(adapter.adapterNumber));
  }
  const auto number = static_cast<uint32_t>(adapter.adapterNumber);
  PortInfo multiplier = *first;
  uint32_t status = 0;
  if (!ReadRegister(number, regs::ChannelStatusRegister(adapter.family, channel), status)) {
    return false;
  }
  if (!regs::DecodeChannelStatus(status, multiplier.speed)) {
    return Unusable(Request::ReadRegister, number);
  }
  uint32_t productId = 0;
  uint32_t portInfo = 0;
  // Both registers belong to the multiplier itself, hence the control port. If the first read
  // fails the second is not sent, so m_outcome describes the first.
  if (!ReadPmRegister(number, channel, PmControlPort, kPmGscrProductId, productId) ||
      !ReadPmRegister(number, channel, PmControlPort, kPmGscrPortInfo, portInfo)) {
    return false;
  }
  // At most 15 device ports (0..14), so the multiplier and its devices take at
  // most 16 entries.
  const int devicePorts = static_cast<int>(portInfo & 0xF);
  // Room is demanded for the reported ports, not for the devices found. With 4 ports, 5 entries
  // must be free even if only one port turns out to hold a device.
  if (end - first < 1 + devicePorts) {
    // Its entries would run past the table: nothing of it is written.
    return Refuse(Request::PortTopology, number);
  }
  multiplier.pmProductId = productId;
  multiplier.valid = 1;
  multiplier.channel = static_cast<uint8_t>(channel);
  multiplier.pmPort = PmControlPort;
  *first = multiplier;

  // next advances at most once per port, so the check above keeps it inside the table. With 4
  // ports of which port 1 fails, ports 0, 2 and 3 fill first[1] to first[3] and nextFree becomes
  // first + 4.
  PortInfo* next = first + 1;
  for (int p = 0; p < devicePorts; ++p) {
    // A port that fails is skipped and its entry stays free for the next port.
    PortInfo device = *next;
    uint32_t portStatus = 0;
    // A port whose request timed out is not: the adapter stopped answering,
    // and the ports after it would not be asked either.
    if (!ReadPmRegister(number, channel, p, kPmPortStatusRegister, portStatus)) {
      // m_outcome still belongs to the read just made, so it must be tested before any other
      // request.
      if (m_outcome.TimedOut()) {
        return false;
      }
      continue;
    }
    if (!regs::DecodeChannelStatus(portStatus, device.speed)) {
      continue;
    }
    device.channel = static_cast<uint8_t>(channel);
    device.pmPort = static_cast<uint8_t>(p);
    if (!IdentifyDevice(number, channel, p, device)) {
      if (m_outcome.TimedOut()) {
        return false;
      }
      continue;
    }
    device.valid = 1;
    *next = device;
    ++next;
  }
  nextFree = next;
  // A skipped port's failure is not the operation's.
  return Succeed(Request::PortTopology, number);
}

// Sends the command to the multiplier's control port, while the port being asked about travels in
// the device register and the register number in features. Only the low 8 bits of registerNumber
// are sent.
bool ControllerApi::ReadPmRegister(uint32_t adapterNumber, int channel, int port,
                                   uint32_t registerNumber, uint32_t& value) {
  // Checked here because SendAtaCommand sees only the control port, not the port placed in the
  // device register.
  if (!ValidPmPort(port)) {
    return Refuse(Request::AtaCommand, adapterNumber);
  }
  AtaRegisters registers{};
  registers.features = static_cast<uint8_t>(registerNumber & 0xFF);
  registers.command = kAtaReadPortMultiplier;
  registers.device = static_cast<uint8_t>(port);
  if (!SendAtaCommand(adapterNumber, channel, PmControlPort, AtaNoData, nullptr, 0, registers)) {
    return false;
  }
  // The reply registers hold the value lowest byte first: sectorCount 0x05, lbaLow 0x01 and zeros
  // elsewhere give 0x00000105. Widening each byte before shifting keeps the top byte out of the
  // sign bit of an int.
  value = static_cast<uint32_t>(registers.sectorCount) |
          (static_cast<uint32_t>(registers.lbaLow) << 8) |
          (static_cast<uint32_t>(registers.lbaMid) << 16) |
          (static_cast<uint32_t>(registers.lbaHigh) << 24);
  return true;
}

// The entry is changed only after the data has arrived. The sink gets a local array, so it must
// copy whatever it wants to keep after it returns.
bool ControllerApi::IdentifyDevice(uint32_t adapterNumber, int channel, int pmPort,
                                   PortInfo& entry) {
  uint8_t data[kIdentifyLength] = {};
  if (!ReadIdentifyData(adapterNumber, channel, pmPort, data)) {
    return false;
  }
  identify::DecodeIdentify(data, entry);
  if (m_identifySink) {
    m_identifySink(adapterNumber, channel, pmPort, data);
  }
  return true;
}

// Hands back the previous sink so that a caller can restore it afterwards. An empty sink turns the
// notification off.
AdapterSink ControllerApi::SetAdapterSink(AdapterSink sink) {
  AdapterSink before = std::move(m_adapterSink);
  m_adapterSink = std::move(sink);
  return before;
}

IdentifySink ControllerApi::SetIdentifySink(IdentifySink sink) {
  IdentifySink before = std::move(m_identifySink);
  m_identifySink = std::move(sink);
  return before;
}

bool ControllerApi::ReadIdentifyData(uint32_t adapterNumber, int channel, int pmPort,
                                     uint8_t (&data)[kIdentifyLength]) {
  AtaRegisters registers{};
  registers.command = kAtaIdentifyDevice;
  registers.device = kAtaIdentifyDeviceRegister;
  return SendAtaCommand(adapterNumber, channel, pmPort, AtaDataIn, data, kIdentifyLength,
                        registers);
}

// The registers argument is both input and output: on success the reply replaces the command, so
// it must be filled in again before another send. On failure both registers and data stay
// unchanged.
bool ControllerApi::SendAtaCommand(uint32_t adapterNumber, int channel, int pmPort,
                                   AtaDirection direction, uint8_t* data, uint32_t dataLength,
                                   AtaRegisters& registers) {
  // The length limit must be checked before the request length is computed, or the 32-bit sum
  // could wrap and yield a buffer smaller than the data.
  if (!ValidAdapterNumber(adapterNumber) || !ValidChannel(channel) || !ValidPmPort(pmPort) ||
      direction > AtaDataOut || (data == nullptr && dataLength > 0) ||
      dataLength > kMaxAtaDataLength) {
    return Refuse(Request::AtaCommand, adapterNumber);
  }
  if (Silent(Request::AtaCommand, adapterNumber)) {
    return false;
  }
  // Header excluded: 512 bytes of data give a request of 584. The transport is given this length,
  // while the buffer also reserves the header in front.
  const uint32_t length = wire::AtaCommandLength(dataLength);
  RequestBuffer request(m_transport.HeaderLength(), length);
  if (!request.Allocated()) {
    return Refuse(Request::AtaCommand, adapterNumber);
  }
  wire::AtaCommandPayload command{};
  command.subCode.Set(SUB_ATA_COMMAND);
  command.channel.Set(static_cast<uint32_t>(channel));
  command.pmPort.Set(static_cast<uint32_t>(pmPort));
  command.direction.Set(direction);
  command.flags.Set(0);
  command.dataLength.Set(dataLength);
  command.registers.features.Set(registers.features);
  command.registers.command.Set(registers.command);
  command.registers.sectorCount.Set(registers.sectorCount);
  command.registers.lbaLow.Set(registers.lbaLow);
  command.registers.lbaMid.Set(registers.lbaMid);
  command.registers.lbaHigh.Set(registers.lbaHigh);
  command.registers.device.Set(registers.device);
  request.Write(command);
  // Data follows the command structure directly, in both directions, so the reply overwrites what
  // was sent there.
  uint8_t* payloadData = request.Payload() + sizeof(wire::AtaCommandPayload);
  if (direction == AtaDataOut && dataLength > 0) {
    std::memcpy(payloadData, data, dataLength);
  }
  if (!Sent(Request::AtaCommand, adapterNumber,
            m_transport.SendCommandRequest(adapterNumber, request.Data(), length))) {
    return false;
  }
  // Copies the full length asked for, not a count reported by the driver.
  if (direction == AtaDataIn && dataLength > 0) {
    std::memcpy(data, payloadData, dataLength);
  }
  const auto reply =
      request.Read<wire::AtaRegistersWire>(offsetof(wire::AtaCommandPayload, registers));
  // Each register travels as a 16-bit word of which the low byte counts: 0x0150 is taken as 0x50.
  registers.features = LowByte(reply.features);
  registers.command = LowByte(reply.command);
  registers.sectorCount = LowByte(reply.sectorCount);
  registers.lbaLow = LowByte(reply.lbaLow);
  registers.lbaMid = LowByte(reply.lbaMid);
  registers.lbaHigh = LowByte(reply.lbaHigh);
  registers.device = LowByte(reply.device);
  return true;
}

// The block is filled field by field from the wire form after the exchange succeeds, so a failed
// read leaves the caller's last sample intact.
bool ControllerApi::ReadStatistics(uint32_t adapterNumber, StatisticsBlock& block) {
  if (!ValidAdapterNumber(adapterNumber)) {
    return Refuse(Request::Statistics, adapterNumber);
  }
  wire::StatisticsPayload payload{};
  payload.subCode.Set(SUB_STATISTICS);
  if (!Exchange(Request::Statistics, &IoctlScsiMiniport::SendAdapterRequest, adapterNumber, payload,
                kStatisticsLength)) {
    return false;
  }
  block.subCode = payload.subCode.Get();
  block.timeStamp = payload.timeStamp.Get();
  block.reserved = payload.reserved.Get();
  for (int c = 0; c < kChannelCount; ++c) {
    const wire::ChannelStatisticsWire& from = payload.channels[c];
    ChannelStatistics& to = block.channels[c];
    to.presence = from.presence.Get();
    to.portMask = from.portMask.Get();
    to.queueDepthSum = from.queueDepthSum.Get();
    for (int p = 0; p < wire::kCountedPorts; ++p) {
      to.ioCount[p] = from.ioCount[p].Get();
      to.dataCount[p] = from.dataCount[p].Get();
    }
  }
  return true;
}

bool ControllerApi::ReadDebugMasks(uint32_t adapterNumber, DebugMaskBlock& block) {
  if (!ValidAdapterNumber(adapterNumber)) {
    return Refuse(Request::DebugMasks, adapterNumber);
  }
  wire::DebugMaskPayload payload{};
  payload.subCode.Set(SUB_GET_DEBUG_MASKS);
  if (!Exchange(Request::DebugMasks, &IoctlScsiMiniport::SendAdapterRequest, adapterNumber, payload,
                kDebugMaskLength)) {
    return false;
  }
  // The block has ten slots of each kind; larger counts are clamped so that no
  // consumer indexes beyond them.
  const auto clamp = [](uint32_t count) {
    return count > static_cast<uint32_t>(wire::kDebugSlots)
               ? static_cast<uint32_t>(wire::kDebugSlots)
               : count;
  };
  block.subCode = payload.subCode.Get();
  block.flagCount = clamp(payload.flagCount.Get());
  block.moduleCount = clamp(payload.moduleCount.Get());
  // Names are copied whole, unterminated ones included; readers bound them
  // with BoundedName.
  std::memcpy(block.flagNames, payload.flagNames, sizeof block.flagNames);
  std::memcpy(block.moduleNames, payload.moduleNames, sizeof block.moduleNames);
  // All the slots are copied whatever moduleCount says; the count tells readers how many to use.
  for (int m = 0; m < wire::kDebugSlots; ++m) {
    block.moduleMasks[m] = payload.moduleMasks[m].Get();
  }
  return true;
}

// Common path of the setters. lengthSent may exceed the three words, in which case the driver
// receives zeros after them. The reply is discarded, so success means only that the request
// succeeded.
bool ControllerApi::SendSetting(Request request, uint32_t adapterNumber, uint32_t subCode,
                                uint32_t word1, uint32_t word2, uint32_t lengthSent) {
  if (!ValidAdapterNumber(adapterNumber)) {
    return Refuse(request, adapterNumber);
  }
  wire::ThreeWordPayload payload{};
  payload.subCode.Set(subCode);
  payload.word1.Set(word1);
  payload.word2.Set(word2);
  return Exchange(request, &IoctlScsiMiniport::SendAdapterRequest, adapterNumber, payload,
                  lengthSent);
}

bool ControllerApi::SetDebugMask(uint32_t adapterNumber, uint32_t module, uint32_t mask) {
  // Sent with the length of a whole debug block, as the driver expects.
  return SendSetting(Request::SetDebugMask, adapterNumber, SUB_SET_DEBUG_MASK, module, mask,
                     kDebugMaskLength);
}

// The channel is checked here because SendSetting treats word1 as an opaque number. The flag is
// sent as 1 to switch queuing off and 0 to switch it back on.
bool ControllerApi::SetQueuingOff(uint32_t adapterNumber, uint32_t channel, bool off) {
  if (channel >= static_cast<uint32_t>(kChannelCount)) {
    return Refuse(Request::SetQueuingOff, adapterNumber);
  }
  return SendSetting(Request::SetQueuingOff, adapterNumber, SUB_SET_QUEUING_OFF, channel,
                     off ? 1 : 0, kSettingLength);
}

// Only the channel and adapter number are checked; the depth goes to the driver as given.
bool ControllerApi::SetQueueDepth(uint32_t adapterNumber, uint32_t channel, uint32_t depth) {
  if (channel >= static_cast<uint32_t>(kChannelCount)) {
    return Refuse(Request::SetQueueDepth, adapterNumber);
  }
  return SendSetting(Request::SetQueueDepth, adapterNumber, SUB_SET_QUEUE_DEPTH, channel, depth,
                     kSettingLength);
}

}  // namespace driver
