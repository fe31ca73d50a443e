// Fuzzes every ControllerApi operation and the ATA commands built on it with
// untrusted driver replies: the device calls below answer from the fuzzer's
// bytes (success or failure, reply contents, DOS link answers) and each
// operation's promises are checked after it returns. The IDENTIFY and SMART
// decoders also take the fuzzer's bytes directly, at every length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ata/identify_data.h"
#include "ata/requests.h"
#include "ata/smart_data.h"
#include "device_api.h"
#include "driver/controller_api.h"
#include "driver/names.h"
#include "driver/wire.h"

namespace {

// The device calls take no fuzzer argument, so LLVMFuzzerTestOneInput publishes its provider here
// for the length of one input. Operation parameters and driver answers are drawn from this same
// provider, which makes the order of Consume calls part of how an input replays.
FuzzedDataProvider* g_input = nullptr;
int g_openHandles = 0;
// Counts requests that reach DeviceIoControl, failed ones included. It is not reset between
// inputs; RunOne only compares it with a snapshot taken before the operation.
int g_requests = 0;
// Its address serves as the handle value for each successful open. Handles are therefore
// indistinguishable, and g_openHandles is what tells an open one from a closed one.
char g_handleTarget;

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG, and
// libFuzzer keeps the input that caused the abort.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Compares raw bytes, so a change to any field counts without listing the fields here. T must be a
// plain, trivially copyable type.
template <typename T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Produces a record with a known byte pattern, so that a write by an operation that then fails
// shows up when Same compares it with a copy. T must be trivially copyable.
template <typename T>
T Filled(uint8_t byte) {
  T value;
  std::memset(&value, byte, sizeof value);
  return value;
}

}  // namespace

BOOL DefineDosDeviceA(DWORD flags, LPCSTR deviceName, LPCSTR targetPath) {
  Check(flags == DDD_RAW_TARGET_PATH && deviceName != nullptr && targetPath != nullptr,
        "DefineDosDeviceA arguments");
  // The answer is independent of QueryDosDeviceA's: no link is remembered, so a successful
  // definition may be followed by a query that reports something else or nothing.
  return g_input->ConsumeBool() ? 1 : 0;
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD maxChars) {
  Check(deviceName != nullptr && targetPath != nullptr, "QueryDosDeviceA arguments");
  // The full range up to maxChars is allowed, and nothing adds a terminator, so the caller can
  // receive a completely filled buffer with no zero byte in it.
  const auto stored = g_input->ConsumeIntegralInRange<DWORD>(0, maxChars);
  const std::vector<uint8_t> bytes = g_input->ConsumeBytes<uint8_t>(stored);
  // ConsumeBytes returns fewer bytes than asked for when the input runs low. The fill gives the
  // rest of the reported length defined, non-zero contents.
  std::memset(targetPath, 'x', stored);
  std::copy(bytes.begin(), bytes.end(), targetPath);
  return stored;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  Check(fileName != nullptr, "CreateFileA path");
  if (!g_input->ConsumeBool()) {
    return INVALID_HANDLE_VALUE;
  }
  ++g_openHandles;
  return &g_handleTarget;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     void* overlapped) {
  // The count matters as well as the pointer: after CloseHandle the same address is still passed
  // around, and only a count of zero exposes its use.
  Check(device == &g_handleTarget && g_openHandles > 0, "DeviceIoControl on an open handle");
  Check(ioControlCode == IOCTL_SCSI_MINIPORT && overlapped == nullptr && bytesReturned != nullptr,
        "DeviceIoControl arguments");
  // The minimum size is checked before the header fields are read below, since those reads go up
  // to offset 27 of the buffer.
  Check(inBuffer != nullptr && inBuffer == outBuffer && inBufferSize == outBufferSize &&
            inBufferSize >= driver::wire::kHeaderLength,
        "one buffer in and out");
  auto* buffer = static_cast<uint8_t*>(outBuffer);
  // Length is the little-endian word at offset 24 and covers the payload only. A request with
  // Length 512 must therefore pass kHeaderLength + 512 as both buffer sizes.
  Check(driver::wire::LoadLe32(buffer + 24) + driver::wire::kHeaderLength == inBufferSize,
        "sizes are Length + header");
  // Compares exactly eight characters; the signature field has no room for a terminator.
  Check(std::memcmp(buffer + 4, "VRSN_2_1", 8) == 0, "signature");
  // Counted before success or failure is chosen, so a rejected request still counts as sent in the
  // "sends nothing" checks.
  ++g_requests;
  // A failing call leaves the buffer and *bytesReturned as the caller had them.
  if (!g_input->ConsumeBool()) {
    return 0;
  }
  // The reply covers the whole payload, so a size larger than the buffer is
  // caught by AddressSanitizer.
  const size_t payloadLength = outBufferSize - driver::wire::kHeaderLength;
  // May come back shorter than the payload when the input is nearly used up; the 0xA5 fill then
  // stands in for the missing tail. That value differs from the 0x5A used for canaries, so reply
  // bytes copied where they do not belong are noticed. The header stays as sent.
  const std::vector<uint8_t> reply = g_input->ConsumeBytes<uint8_t>(payloadLength);
  std::memset(buffer + driver::wire::kHeaderLength, 0xA5, payloadLength);
  std::copy(reply.begin(), reply.end(), buffer + driver::wire::kHeaderLength);
  *bytesReturned = outBufferSize;
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  // The count also catches a second close of the same handle, which the pointer comparison alone
  // would accept.
  Check(handle == &g_handleTarget && g_openHandles > 0, "CloseHandle on an open handle");
  --g_openHandles;
  return 1;
}

namespace {

bool ValidFlag(uint8_t flag) { return flag == 0 || flag == 1; }

// Checks only the fields that come from identifying a device. IdentifyDevice is checked with this
// alone, because its entry starts as 0x5A bytes and CheckEntry would reject any position fields
// left at that value.
void CheckDevice(const driver::PortInfo& entry) {
  // The search is limited to kModelLength bytes, so a model that fills the field without a zero
  // byte fails here rather than being read past its end.
  Check(std::memchr(entry.model, '\0', driver::kModelLength) != nullptr,
        "model terminated within 30");
  Check(ValidFlag(entry.tcq) && ValidFlag(entry.ncq) && ValidFlag(entry.writeCacheSupported) &&
            ValidFlag(entry.writeCacheEnabled) && ValidFlag(entry.readAheadSupported) &&
            ValidFlag(entry.readAheadEnabled),
        "flags are 0 or 1");
}

// An entry with valid 0 is accepted whatever its other fields hold, which lets unused table slots
// pass. With valid 1, position, speed and device fields are checked too.
void CheckEntry(const driver::PortInfo& entry) {
  Check(ValidFlag(entry.valid), "valid is 0 or 1");
  if (entry.valid) {
    Check(entry.channel < driver::kChannelCount && entry.pmPort <= driver::PmControlPort,
          "entry position");
    Check(entry.speed == 150 || entry.speed == 300, "entry speed");
    CheckDevice(entry);
  }
}

// Builds a record that need not be one ReadAdapters could return: adapter numbers -1 and 9 lie
// outside the usable range, and attachments 4 to 7 lie above the 0..3 that ReadAdapters promises.
// Operations taking a record must cope with these.
driver::AdapterInfo FuzzedAdapter(FuzzedDataProvider& input) {
  driver::AdapterInfo adapter{};
  adapter.adapterNumber = input.ConsumeIntegralInRange<int32_t>(-1, 9);
  adapter.family = static_cast<driver::ChipFamily>(input.ConsumeIntegralInRange<int32_t>(0, 2));
  for (driver::Attachment& attached : adapter.attached) {
    attached = static_cast<driver::Attachment>(input.ConsumeIntegralInRange<int32_t>(0, 7));
  }
  return adapter;
}

void ReadAdapters(driver::ControllerApi& api, FuzzedDataProvider& input) {
  constexpr int kRoom = 12;
  // Capacity stops at 11, so the twelfth record is never on offer and can supply the canary. A
  // capacity of -1 or 0 offers no record.
  const int capacity = input.ConsumeIntegralInRange(-1, kRoom - 1);
  driver::AdapterInfo records[kRoom];
  std::memset(records, 0x5A, sizeof records);
  const driver::AdapterInfo canary = records[kRoom - 1];
  api.ReadAdapters(records, capacity);
  int previous = -1;
  bool ended = false;
  for (int i = 0; i < kRoom; ++i) {
    // With capacity 3, records 0 to 2 go on to the checks below and 3 to 11 must still hold the
    // fill. With -1, this branch takes all twelve.
    if (i >= capacity) {
      Check(Same(records[i], canary), "records past the capacity untouched");
      continue;
    }
    const driver::AdapterInfo& r = records[i];
    // Adapter number -1 marks an unused record. Once one is seen, no found adapter may follow: 0,
    // 2, -1 passes, while 0, -1, 2 fails.
    if (r.adapterNumber == -1) {
      ended = true;
      continue;
    }
    Check(!ended, "found adapters are consecutive");
    // Starting from -1 and requiring a strict rise rules out both negative numbers and duplicates.
    Check(r.adapterNumber > previous && r.adapterNumber < driver::kMaxAdapters,
          "adapter numbers rise");
    previous = r.adapterNumber;
    for (driver::Attachment attached : r.attached) {
      Check(attached >= driver::AttachNone && attached <= driver::AttachPortMultiplier,
            "attached is 0..3");
    }
    // The mask covers the low 18 bits, so the address must be a multiple of 0x40000: 0x80000
    // passes, 0x80010 does not.
    Check((r.baseAddress & 0x3FFFF) == 0, "base address bits 17..0 clear");
  }
}

void ReadPortTopology(driver::ControllerApi& api, FuzzedDataProvider& input) {
  constexpr int kRoom = driver::kPortTableSize + 1;
  driver::AdapterInfo records[driver::kAdapterTableSize] = {};
  // Both ends fall just outside the table, so a bad index is tried too. The record is filled only
  // for an index inside it; the others stay zeroed.
  const int index = input.ConsumeIntegralInRange(-1, driver::kAdapterTableSize);
  if (index >= 0 && index < driver::kAdapterTableSize) {
    records[index] = FuzzedAdapter(input);
  }
  const int capacity = input.ConsumeIntegralInRange(0, driver::kPortTableSize);
  // One entry more than the largest capacity, so there is a canary even when the whole table is
  // offered. Entries below the capacity start zeroed, so those the call leaves alone pass
  // CheckEntry as not valid.
  std::vector<driver::PortInfo> entries(kRoom);
  std::memset(entries.data() + capacity, 0x5A, (kRoom - capacity) * sizeof(driver::PortInfo));
  const driver::PortInfo canary = entries[kRoom - 1];
  api.ReadPortTopology(index, records, entries.data(), capacity);
  for (int i = 0; i < kRoom; ++i) {
    if (i < capacity) {
      CheckEntry(entries[i]);
    } else {
      Check(Same(entries[i], canary), "entries past the capacity untouched");
    }
  }
}

void ReadDirectDevice(driver::ControllerApi& api, FuzzedDataProvider& input) {
  const driver::AdapterInfo adapter = FuzzedAdapter(input);
  const int channel = input.ConsumeIntegralInRange(-1, 8);
  driver::PortInfo entry{};
  const driver::PortInfo before = entry;
  // Success must yield a valid entry at port 0, and failure must leave the zeroed entry alone, so
  // the API may not fill it in piecemeal before the outcome is known.
  if (api.ReadDirectDevice(adapter, channel, entry)) {
    CheckEntry(entry);
    Check(entry.valid == 1 && entry.pmPort == 0, "direct entry");
  } else {
    Check(Same(entry, before), "failed direct device leaves its entry");
  }
}

void ReadPortMultiplier(driver::ControllerApi& api, FuzzedDataProvider& input) {
  const driver::AdapterInfo adapter = FuzzedAdapter(input);
  const int channel = input.ConsumeIntegralInRange(-1, 8);
  std::vector<driver::PortInfo> entries(driver::kPmPortsPerChannel + 1);
  // The extra entry past the channel's share is a guard against one port too many being written.
  std::memset(&entries[driver::kPmPortsPerChannel], 0x5A, sizeof(driver::PortInfo));
  const std::vector<driver::PortInfo> before = entries;
  driver::PortInfo* next = nullptr;
  if (api.ReadPortMultiplier(adapter, channel, entries.data(), next)) {
    // next points one past the last entry used. Entry 0 is taken by the multiplier itself, so the
    // lowest legal result is entries + 1, even with no devices behind it.
    Check(next >= entries.data() + 1 && next <= entries.data() + driver::kPmPortsPerChannel,
          "next free entry within sixteen");
    Check(entries[0].valid == 1 && entries[0].pmPort == driver::PmControlPort, "multiplier entry");
    for (int i = 0; i < driver::kPmPortsPerChannel; ++i) {
      CheckEntry(entries[i]);
    }
    Check(Same(entries[driver::kPmPortsPerChannel], before[driver::kPmPortsPerChannel]),
          "multiplier stays within sixteen entries");
  } else {
    Check(next == nullptr, "next untouched on failure");
    Check(
        std::memcmp(entries.data(), before.data(), entries.size() * sizeof(driver::PortInfo)) == 0,
        "failed multiplier leaves its entries");
  }
}

void CheckIdentify(const ata::IdentifyInfo& info) {
  Check(info.logicalSectorSize >= 512 && info.logicalSectorSize <= 32768, "logical sector size");
  Check(info.physicalSectorSize >= info.logicalSectorSize, "physical sector size");
  // Depth must be 0 when NCQ is not supported; with NCQ, anything from 0 to 32 is accepted.
  Check(info.ncqDepth >= 0 && info.ncqDepth <= 32 && (info.ncq || info.ncqDepth == 0), "NCQ depth");
  Check(info.sataGeneration >= 0 && info.sataGeneration <= 3, "SATA generation");
  Check(info.ataMajorVersion >= 0 && info.ataMajorVersion <= 14, "ATA major version");
  Check(info.model.size() <= 40 && info.serial.size() <= 20 && info.firmware.size() <= 8,
        "strings within their words");
  Check(info.sectors <= (uint64_t{1} << 48), "capacity within 48 bits");
  Check(!info.smart.enabled || info.smart.supported, "SMART on only when supported");
}

void CheckSmart(const ata::SmartTable& table, size_t dataSize) {
  Check(table.attributes.size() <= 30, "at most thirty attributes");
  // One direction only: fewer than 512 bytes must give Truncated, while a full sector may end in
  // any checksum state.
  Check(dataSize >= 512 || table.dataChecksum == ata::ChecksumState::Truncated,
        "short data is reported as truncated");
  for (const ata::SmartAttribute& a : table.attributes) {
    Check(a.id != 0 && a.raw < (uint64_t{1} << 48), "attribute id and raw value");
    // An attribute may be reported as failed only against a threshold that is present and above
    // zero, so a table decoded without thresholds must report Never throughout.
    Check(a.whenFailed == ata::WhenFailed::Never || (a.threshold && *a.threshold > 0),
          "a failure needs a threshold");
    Check(ata::SmartAttributeName(a.id) != nullptr, "every id has a name");
  }
  // An absent temperature is fine, but a present one must be 1 to 127; a decoder must leave it
  // empty rather than report 0.
  Check(!table.temperatureCelsius ||
            (*table.temperatureCelsius > 0 && *table.temperatureCelsius <= 127),
        "temperature in range");
}

// The ATA commands through the pass-through, then the decoders on what came
// back; and the decoders alone on the fuzzer's bytes cut to any length.
void RunAta(driver::ControllerApi& api, FuzzedDataProvider& input, uint32_t adapter, int variant) {
  // Channel and port ranges include values on both sides of the usual ones, such as -1, so that
  // address checks are exercised along with the replies.
  const ata::DeviceAddress device{adapter, input.ConsumeIntegralInRange(-1, 8),
                                  input.ConsumeIntegralInRange(-1, 16)};
  uint8_t data[512];
  uint8_t thresholds[512];
  std::memset(data, 0x5A, sizeof data);
  std::memset(thresholds, 0x5A, sizeof thresholds);
  switch (variant) {
    case 0:
      if (ata::IdentifyDevice(api, device, data)) {
        CheckIdentify(ata::DecodeIdentifyBlock(data, sizeof data));
      } else {
        // Samples the first and last bytes, enough to notice a whole-sector copy made despite the
        // failure.
        Check(data[0] == 0x5A && data[511] == 0x5A, "failed IDENTIFY leaves the sector");
      }
      break;
    case 1: {
      const bool haveData = ata::SmartReadData(api, device, data);
      const bool haveThresholds = ata::SmartReadThresholds(api, device, thresholds);
      ata::SmartVerdict verdict = ata::SmartVerdict::Unknown;
      (void)ata::SmartReturnStatus(api, device, verdict);
      (void)ata::SetFeatures(api, device, input.ConsumeIntegral<uint8_t>());
      if (haveData) {
        // When the thresholds could not be read, null and size 0 are passed; the local buffer
        // would otherwise feed its 0x5A fill to the decoder as thresholds.
        CheckSmart(ata::DecodeSmartTable(data, sizeof data, haveThresholds ? thresholds : nullptr,
                                         haveThresholds ? sizeof thresholds : 0),
                   sizeof data);
      }
      break;
    }
    default: {
      // Exactly-sized heap copies, so a read past the length is caught.
      const auto dataSize = input.ConsumeIntegralInRange<size_t>(0, 600);
      const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(dataSize);
      const auto thresholdSize = input.ConsumeIntegralInRange<size_t>(0, 600);
      const std::vector<uint8_t> thresholdBytes = input.ConsumeBytes<uint8_t>(thresholdSize);
      const std::unique_ptr<uint8_t[]> first(new uint8_t[bytes.size()]);
      const std::unique_ptr<uint8_t[]> second(new uint8_t[thresholdBytes.size()]);
      std::copy(bytes.begin(), bytes.end(), first.get());
      std::copy(thresholdBytes.begin(), thresholdBytes.end(), second.get());
      CheckIdentify(ata::DecodeIdentifyBlock(first.get(), bytes.size()));
      CheckSmart(
          ata::DecodeSmartTable(first.get(), bytes.size(), second.get(), thresholdBytes.size()),
          bytes.size());
      break;
    }
  }
}

void RunOne(driver::ControllerApi& api, FuzzedDataProvider& input) {
  // Reaches past the last usable number, 8, so that 9 and 10 test the rejection checked after the
  // switch.
  const auto adapter = input.ConsumeIntegralInRange<uint32_t>(0, 10);
  const int requestsBefore = g_requests;
  const int operation = input.ConsumeIntegralInRange(0, 15);
  switch (operation) {
    case 0:
      ReadAdapters(api, input);
      break;
    case 1: {
      uint32_t value = 0x5A5A5A5A;
      if (!api.ReadRegister(adapter, input.ConsumeIntegral<uint32_t>(), value)) {
        Check(value == 0x5A5A5A5A, "failed register read keeps the value");
      }
      break;
    }
    case 2:
      ReadPortTopology(api, input);
      break;
    case 3:
      ReadDirectDevice(api, input);
      break;
    case 4:
      ReadPortMultiplier(api, input);
      break;
    case 5: {
      uint32_t value = 0x5A5A5A5A;
      const int channel = input.ConsumeIntegralInRange(-1, 8);
      const int port = input.ConsumeIntegralInRange(-1, 16);
      if (!api.ReadPmRegister(adapter, channel, port, input.ConsumeIntegral<uint32_t>(), value)) {
        Check(value == 0x5A5A5A5A, "failed port-multiplier read keeps the value");
      }
      break;
    }
    case 6: {
      driver::PortInfo entry = Filled<driver::PortInfo>(0x5A);
      const driver::PortInfo before = entry;
      const int channel = input.ConsumeIntegralInRange(-1, 8);
      const int port = input.ConsumeIntegralInRange(-1, 16);
      // The position fields are not checked on success; only the device fields are promised here.
      if (api.IdentifyDevice(adapter, channel, port, entry)) {
        CheckDevice(entry);
      } else {
        Check(Same(entry, before), "failed IDENTIFY leaves the entry");
      }
      break;
    }
    case 7: {
      const int channel = input.ConsumeIntegralInRange(-1, 8);
      const int port = input.ConsumeIntegralInRange(-1, 16);
      const auto direction = static_cast<driver::AtaDirection>(input.ConsumeIntegralInRange(0, 3));
      const auto length = input.ConsumeIntegralInRange<uint32_t>(0, 600);
      // Length 0 gives an empty vector, whose data() may be null, so the command must accept that
      // pointer when there is nothing to transfer.
      std::vector<uint8_t> data(length, 0x5A);
      const std::vector<uint8_t> dataBefore = data;
      driver::AtaRegisters registers = Filled<driver::AtaRegisters>(0x5A);
      const driver::AtaRegisters registersBefore = registers;
      // After a failure both data and registers must be unchanged. After a success the registers
      // may change in any direction, but the data only for AtaDataIn.
      if (!api.SendAtaCommand(adapter, channel, port, direction, data.data(), length, registers)) {
        Check(data == dataBefore && Same(registers, registersBefore),
              "failed ATA command copies nothing back");
      } else if (direction != driver::AtaDataIn) {
        Check(data == dataBefore, "only data-in commands write the data");
      }
      break;
    }
    case 8: {
      driver::StatisticsBlock block = Filled<driver::StatisticsBlock>(0x5A);
      const driver::StatisticsBlock before = block;
      if (!api.ReadStatistics(adapter, block)) {
        Check(Same(block, before), "failed statistics read leaves the block");
      }
      break;
    }
    case 9: {
      driver::DebugMaskBlock block = Filled<driver::DebugMaskBlock>(0x5A);
      const driver::DebugMaskBlock before = block;
      if (api.ReadDebugMasks(adapter, block)) {
        Check(block.flagCount <= 10 && block.moduleCount <= 10, "debug counts at most 10");
        // Goes through all the slots rather than stopping at the reported counts, since a name
        // beyond the count must be bounded as well.
        for (int i = 0; i < driver::wire::kDebugSlots; ++i) {
          Check(driver::BoundedName(block.flagNames[i]).size() <= 40 &&
                    driver::BoundedName(block.moduleNames[i]).size() <= 40,
                "names within their fields");
        }
      } else {
        Check(Same(block, before), "failed debug read leaves the block");
      }
      break;
    }
    case 10:
      // Its result is not examined; the argument checks in DeviceIoControl and the shared checks
      // after the switch still apply.
      api.SetDebugMask(adapter, input.ConsumeIntegral<uint32_t>(),
                       input.ConsumeIntegral<uint32_t>());
      break;
    case 11: {
      const auto channel = input.ConsumeIntegralInRange<uint32_t>(0, 9);
      api.SetQueuingOff(adapter, channel, input.ConsumeBool());
      // Channels 8 and 9 must be turned down before a request is issued; a request the driver then
      // rejects would already have raised g_requests.
      Check(channel < 8 || g_requests == requestsBefore, "bad channel sends nothing");
      break;
    }
    case 12: {
      const auto channel = input.ConsumeIntegralInRange<uint32_t>(0, 9);
      api.SetQueueDepth(adapter, channel, input.ConsumeIntegral<uint32_t>());
      Check(channel < 8 || g_requests == requestsBefore, "bad channel sends nothing");
      break;
    }
    default:
      // Operations 13, 14 and 15 become variants 0, 1 and 2: IDENTIFY, the SMART commands, and the
      // decoders alone.
      RunAta(api, input, adapter, operation - 13);
      break;
  }
  // Operations 0 and 2 to 4 take their adapters from records instead.
  const bool takesAdapterNumber = operation == 1 || operation >= 5;
  Check(!takesAdapterNumber || adapter < 9 || g_requests == requestsBefore,
        "bad adapter number sends nothing");
  // Holds after success and failure alike, so each operation must close what it opened before it
  // returns; a handle kept for reuse would fail here.
  Check(g_openHandles == 0, "no handle stays open");
}

}  // namespace

// Runs up to sixteen operations on one ControllerApi, so anything the object keeps from one
// operation is in place for the next. The limit bounds the time per input, and the loop ends early
// once the bytes are used up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  g_input = &input;
  g_openHandles = 0;
  driver::ControllerApi api;
  for (int i = 0; i < 16 && input.remaining_bytes() > 0; ++i) {
    RunOne(api, input);
  }
  // The provider is a local about to go out of scope; clearing the pointer keeps a dangling one
  // from surviving between inputs.
  g_input = nullptr;
  return 0;
}
