/*
 * Answers the Windows device calls from memory, so driver code runs without hardware. The five API
 * functions at the end forward to one process-wide FakeDevice, which holds the links, open
 * handles, queued exchanges and a record of what was sent. A test adds adapters and queues
 * exchanges; the driver then defines a link, opens it and sends requests, which are matched
 * strictly in queue order. Once the queue is used up, a handler answers if one is set. Requests
 * that do not fit are failed and noted as problems. The remaining functions build payloads and
 * ready-made exchanges.
 */
#include "tests/driver/fake_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "device_api.h"
#include "driver/records.h"
#include "driver/wire.h"

namespace fake {

namespace {

const char kWin32Prefix[] = "\\\\.\\";

// Each cell is two digits, a space and the NUL, which fills the four characters. The trailing
// space is relied on where messages append "expected " directly after a dump.
std::string Hex(const uint8_t* bytes, size_t size) {
  std::string text;
  char cell[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
    text += cell;
  }
  return text;
}

}  // namespace

// Link names count from 1 while adapter numbers count from 0: adapter 2 is Velkor3.
std::string LinkName(uint32_t n) { return "Velkor" + std::to_string(n + 1); }
std::string NtDevicePath(uint32_t n) { return "\\Device\\SCSI\\" + LinkName(n); }
std::string Win32DevicePath(uint32_t n) { return kWin32Prefix + LinkName(n); }

// Tests and the API functions below must reach the same object, since the Windows signatures leave
// no room to pass one in.
FakeDevice& FakeDevice::Get() {
  static FakeDevice device;
  return device;
}

// Replaces the whole state, including open handles and the queue, so a reference obtained from
// Expect must not be used afterwards.
void FakeDevice::Reset() { *this = FakeDevice(); }

// A number outside the table throws from at(). Linking replaces earlier definitions of the name,
// whereas Define and SetDosLink add one on top.
void FakeDevice::AddAdapter(uint32_t n, bool linked) {
  m_present.at(n) = true;
  if (linked) {
    m_links[LinkName(n)] = {NtDevicePath(n)};
  }
}

// Links and open handles stay. A new open then fails as not found, but a handle opened earlier
// still takes requests, because Control does not look at m_present.
void FakeDevice::RemoveAdapter(uint32_t n) { m_present.at(n) = false; }

void FakeDevice::SetDosLink(const std::string& name, const std::string& target) {
  m_links[name].push_back(target);
}

Exchange& FakeDevice::Expect(const Exchange& exchange) {
  m_expected.push_back(exchange);
  return m_expected.back();
}

// Leaves the payload and reply empty: any payload is then accepted, and a successful answer leaves
// the buffer as it was sent. Callers fill in more through the returned reference.
Exchange& FakeDevice::Expect(uint32_t adapter, uint32_t controlCode, uint32_t length) {
  Exchange exchange;
  exchange.adapter = adapter;
  exchange.controlCode = controlCode;
  exchange.length = length;
  return Expect(exchange);
}

// Newest definition first, the same order in which Query reports them.
std::vector<std::string> FakeDevice::DosLink(const std::string& name) const {
  auto it = m_links.find(name);
  if (it == m_links.end()) {
    return {};
  }
  return {it->second.rbegin(), it->second.rend()};
}

int FakeDevice::Define(uint32_t flags, const char* name, const char* target) {
  // Counted before any check, so refused attempts are included.
  ++m_defineCount;
  if (flags != DDD_RAW_TARGET_PATH) {
    Problem("DefineDosDeviceA flags " + std::to_string(flags));
    return 0;
  }
  // A failure the test asked for is not a problem, so it is returned without a note.
  if (m_defineFails || name == nullptr || target == nullptr) {
    return 0;
  }
  m_links[name].push_back(target);
  return 1;
}

uint32_t FakeDevice::Query(const char* name, char* targetPath, uint32_t maxChars) {
  auto it = m_links.find(name == nullptr ? "" : name);
  if (it == m_links.end() || it->second.empty()) {
    return 0;
  }
  // The current definition first, then the earlier ones, each NUL-terminated,
  // and one more NUL at the end.
  std::string answer;
  for (auto target = it->second.rbegin(); target != it->second.rend(); ++target) {
    answer += *target;
    answer += '\0';
  }
  answer += '\0';
  // The size includes both closing NULs: the 20 characters of \Device\SCSI\Velkor3 need a buffer
  // of at least 22.
  if (answer.size() > maxChars) {
    return 0;
  }
  std::memcpy(targetPath, answer.data(), answer.size());
  return static_cast<uint32_t>(answer.size());
}

void* FakeDevice::Open(const char* path, uint32_t access, uint32_t share, const void* security,
                       uint32_t disposition, uint32_t flags, const void* templateFile) {
  const std::string name = path == nullptr ? "" : path;
  // Recorded before any check, so failed opens also appear in Opened(); the discovery tests count
  // the adapter numbers tried this way.
  m_opened.push_back(name);
  if (access != (GENERIC_READ | GENERIC_WRITE) || share != FILE_SHARE_READ || security != nullptr ||
      disposition != OPEN_EXISTING || flags != 0 || templateFile != nullptr) {
    Problem("CreateFileA arguments for " + name);
    return INVALID_HANDLE_VALUE;
  }
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  if (name.rfind(kWin32Prefix, 0) != 0) {
    Problem("CreateFileA path " + name);
    return INVALID_HANDLE_VALUE;
  }
  auto link = m_links.find(name.substr(std::strlen(kWin32Prefix)));
  if (link == m_links.end() || link->second.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (uint32_t n = 0; n < m_present.size(); ++n) {
    // Only the newest definition of a link counts. If it names an adapter that is not present, the
    // open fails just as it does for a missing link.
    if (m_present[n] && link->second.back() == NtDevicePath(n)) {
      // Numbers are not reused before a Reset, so a handle that was closed cannot come to mean a
      // newer one.
      const uintptr_t handle = m_nextHandle++;
      m_handles[handle] = n;
      return reinterpret_cast<void*>(handle);
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

// Checks run from the outside in: handle, header, call arguments, lengths, then the next queued
// exchange. The reply is written over the request payload in the caller's own buffer.
int FakeDevice::Control(void* handle, uint32_t code, void* in, uint32_t inSize, void* out,
                        uint32_t outSize, uint32_t* bytesReturned, const void* overlapped) {
  auto open = m_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (open == m_handles.end()) {
    Problem("DeviceIoControl on a handle that is not open");
    return 0;
  }
  if (in == nullptr || inSize < driver::wire::kHeaderLength) {
    Problem("DeviceIoControl without a header");
    return 0;
  }
  SentRequest sent;
  sent.adapter = open->second;
  sent.ioControlCode = code;
  sent.inSize = inSize;
  sent.outSize = outSize;
  sent.sameBuffer = in == out;
  const auto* bytes = static_cast<const uint8_t*>(in);
  sent.buffer.assign(bytes, bytes + inSize);
  // Stored before the argument checks below, so a test can also inspect a request that is refused
  // there.
  m_sent.push_back(sent);

  if (code != IOCTL_SCSI_MINIPORT || out != in || outSize != inSize || overlapped != nullptr ||
      bytesReturned == nullptr) {
    Problem("DeviceIoControl arguments");
    return 0;
  }
  // In the miniport header the control code is at byte 16 and the payload length at byte 24. That
  // length excludes the header, so a 92-byte payload needs a buffer of 92 plus kHeaderLength.
  const uint32_t controlCode = driver::wire::LoadLe32(bytes + 16);
  const uint32_t length = driver::wire::LoadLe32(bytes + 24);
  if (length + driver::wire::kHeaderLength != inSize) {
    Problem("header Length " + std::to_string(length) + " with buffer size " +
            std::to_string(inSize));
    return 0;
  }
  uint8_t* payload = static_cast<uint8_t*>(out) + driver::wire::kHeaderLength;

  if (m_nextExpected == m_expected.size()) {
    if (m_handler) {
      return m_handler(open->second, controlCode, payload, length) ? 1 : 0;
    }
    Problem("unexpected request " + Hex(payload, std::min<size_t>(length, 16)));
    return 0;
  }
  // The position advances before the comparison, so a mismatched request still uses up its
  // exchange. It also makes the request numbers in the messages count from 1.
  const Exchange& expected = m_expected[m_nextExpected++];
  const std::string which = "request " + std::to_string(m_nextExpected) + ": ";
  if (expected.adapter != open->second || expected.controlCode != controlCode ||
      expected.length != length) {
    Problem(which + "adapter " + std::to_string(open->second) + " control " +
            std::to_string(controlCode) + " length " + std::to_string(length) +
            ", expected adapter " + std::to_string(expected.adapter) + " control " +
            std::to_string(expected.controlCode) + " length " + std::to_string(expected.length));
    return 0;
  }
  // Only as many bytes as the test gave are compared, from the start of the payload. The size
  // check comes first because std::equal would otherwise read past the payload.
  if (expected.expectPayload.size() > length ||
      !std::equal(expected.expectPayload.begin(), expected.expectPayload.end(), payload)) {
    Problem(which + "payload " + Hex(payload, std::min<size_t>(length, 64)) + "expected " +
            Hex(expected.expectPayload.data(), expected.expectPayload.size()));
    return 0;
  }
  // Comes after the payload check, so a request that is meant to fail must still be the right one.
  if (expected.fail) {
    SetLastError(expected.failStatus);
    return 0;
  }
  if (expected.replyOffset + expected.reply.size() > length) {
    Problem(which + "reply longer than the payload");
    return 0;
  }
  // Bytes outside the reply keep what the request held.
  std::copy(expected.reply.begin(), expected.reply.end(), payload + expected.replyOffset);
  *bytesReturned = outSize;
  return 1;
}

int FakeDevice::Close(void* handle) {
  // erase returns 0 for an unknown handle, which also catches closing the same one twice.
  if (m_handles.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    Problem("CloseHandle on a handle that is not open");
    return 0;
  }
  return 1;
}

// Grows the buffer with zeros when the word does not fit; GetLe32 has no such check and needs
// offset + 4 bytes to be present.
void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) {
    bytes.resize(offset + 4);
  }
  driver::wire::StoreLe32(bytes.data() + offset, value);
}

uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t offset) {
  return driver::wire::LoadLe32(bytes.data() + offset);
}

// Words({1, 2}) gives 01 00 00 00 02 00 00 00.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  for (uint32_t word : words) {
    PutLe32(bytes, offset, word);
    offset += 4;
  }
  return bytes;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(generator());
  }
  return bytes;
}

namespace {

// The fixed part of an ATA command as the tool sends it.
std::vector<uint8_t> AtaRequest(uint32_t c, uint32_t port, uint32_t direction, uint32_t dataLength,
                                uint8_t features, uint8_t command, uint8_t device) {
  // Six words take 24 bytes, so the ATA registers start at byte 24; the resize zeroes those not
  // set below.
  std::vector<uint8_t> bytes = Words({driver::SUB_ATA_COMMAND, c, port, direction, 0, dataLength});
  bytes.resize(sizeof(driver::wire::AtaCommandPayload), 0);
  bytes[24 + 2] = features;
  bytes[24 + 4] = command;
  bytes[24 + 14] = device;
  return bytes;
}

}  // namespace

// The request carries a zero third word, and the reply puts the value there, at byte 8.
Exchange RegisterRead(uint32_t n, uint32_t offset, uint32_t value, bool fail) {
  Exchange exchange;
  exchange.adapter = n;
  exchange.controlCode = driver::CTL_REGISTER;
  exchange.length = driver::kReadRegisterLength;
  exchange.expectPayload = Words({driver::SUB_READ_REGISTER, offset, 0});
  exchange.fail = fail;
  exchange.reply = Words({value});
  exchange.replyOffset = 8;
  return exchange;
}

// The command goes to the multiplier's control port. The port being asked about travels in the
// device register and the register number in features.
Exchange PmRegisterRead(uint32_t n, uint32_t c, uint32_t port, uint32_t reg, uint32_t value,
                        bool fail) {
  Exchange exchange;
  exchange.adapter = n;
  exchange.controlCode = driver::CTL_COMMAND;
  exchange.length = driver::wire::AtaCommandLength(0);
  exchange.expectPayload =
      AtaRequest(c, driver::PmControlPort, driver::AtaNoData, 0, static_cast<uint8_t>(reg),
                 driver::kAtaReadPortMultiplier, static_cast<uint8_t>(port));
  exchange.fail = fail;
  // Result registers: sector count, LBA low, mid and high carry the value's
  // bytes from least to most significant, high bytes of the words set to show
  // they are ignored.
  exchange.reply.assign(8, 0);
  // For 0x12345678 the reply is 78 A5 56 A5 34 A5 12 A5, placed at bytes 30 to 37 of the payload.
  for (int i = 0; i < 4; ++i) {
    exchange.reply[2 * i] = static_cast<uint8_t>(value >> (8 * i));
    exchange.reply[2 * i + 1] = 0xA5;
  }
  exchange.replyOffset = 24 + 6;
  return exchange;
}

Exchange Identify(uint32_t n, uint32_t c, uint32_t port, const std::vector<uint8_t>& data,
                  bool fail) {
  Exchange exchange;
  exchange.adapter = n;
  exchange.controlCode = driver::CTL_COMMAND;
  exchange.length = driver::wire::AtaCommandLength(driver::kIdentifyLength);
  exchange.expectPayload =
      AtaRequest(c, port, driver::AtaDataIn, driver::kIdentifyLength, 0, driver::kAtaIdentifyDevice,
                 driver::kAtaIdentifyDeviceRegister);
  exchange.fail = fail;
  exchange.reply = data;
  // The identify data follows directly after the fixed part of the command.
  exchange.replyOffset = sizeof(driver::wire::AtaCommandPayload);
  return exchange;
}

std::vector<uint8_t> IdentifyData(const std::string& model,
                                  std::initializer_list<std::pair<int, uint16_t>> words) {
  std::vector<uint8_t> data(driver::kIdentifyLength, 0);
  std::string padded = model;
  // Pads a short model name with spaces and cuts a longer one to 40 characters.
  padded.resize(40, ' ');
  for (size_t i = 0; i < padded.size(); i += 2) {
    // The name starts at word 27, which is byte 54, and ATA strings keep the first character of
    // each pair in the high byte: "AB" is stored as B at 54 and A at 55.
    data[54 + i] = static_cast<uint8_t>(padded[i + 1]);
    data[54 + i + 1] = static_cast<uint8_t>(padded[i]);
  }
  // Applied after the name, so an entry for words 27 to 46 overwrites part of it.
  for (const auto& [word, value] : words) {
    driver::wire::StoreLe16(data.data() + 2 * word, value);
  }
  return data;
}

}  // namespace fake

// The device calls, answered by the fake.
BOOL DefineDosDeviceA(DWORD flags, LPCSTR deviceName, LPCSTR targetPath) {
  return fake::FakeDevice::Get().Define(flags, deviceName, targetPath);
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD maxChars) {
  return fake::FakeDevice::Get().Query(deviceName, targetPath, maxChars);
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return fake::FakeDevice::Get().Open(fileName, desiredAccess, shareMode, securityAttributes,
                                      creationDisposition, flagsAndAttributes, templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     void* overlapped) {
  return fake::FakeDevice::Get().Control(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                         outBufferSize, bytesReturned, overlapped);
}

BOOL CloseHandle(HANDLE handle) { return fake::FakeDevice::Get().Close(handle); }
