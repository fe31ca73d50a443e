#include "driver/ioctlscsiminiport.h"

#include <cstring>

#include "device_api.h"
#include "driver/records.h"
#include "driver/wire.h"

namespace {

// Room for the current target of a DOS device name and a few earlier
// definitions stacked under it; a longer answer only means the link is
// defined once more.
constexpr DWORD kDosQueryChars = 1024;

HANDLE OpenControlDevice(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

IoctlScsiMiniport::IoctlScsiMiniport()
    : m_headerLength(wire::kHeaderLength),
      m_linkName("Velkor1"),
      m_ntDevicePath(R"(\Device\SCSI\Velkor1)"),
      m_win32DevicePath(R"(\\.\Velkor1)") {}

IoctlScsiMiniport::~IoctlScsiMiniport() = default;

void IoctlScsiMiniport::SelectAdapter(uint32_t n) {
  // Numbers beyond the driver's range would name some other device.
  if (n >= static_cast<uint32_t>(kMaxAdapters)) {
    return;
  }
  const char digit = static_cast<char>('1' + n);
  m_linkName.back() = digit;
  m_ntDevicePath.back() = digit;
  m_win32DevicePath.back() = digit;
}

bool IoctlScsiMiniport::EnsureDosDeviceLink() {
  // Every definition on Windows is pushed onto the name's stack for the rest of
  // the logon session, so the name is defined only when it is missing or
  // currently leads somewhere else.
  char target[kDosQueryChars];
  const DWORD stored = QueryDosDeviceA(m_linkName.c_str(), target, kDosQueryChars);
  if (stored > 0 && stored <= kDosQueryChars) {
    const void* end = std::memchr(target, '\0', stored);
    if (end != nullptr) {
      const auto length = static_cast<size_t>(static_cast<const char*>(end) - target);
      if (std::string(target, length) == m_ntDevicePath) {
        return true;
      }
    }
  }
  return DefineDosDeviceA(DDD_RAW_TARGET_PATH, m_linkName.c_str(), m_ntDevicePath.c_str()) != 0;
}

bool IoctlScsiMiniport::ProbeAdapter(uint32_t n) {
  if (n >= static_cast<uint32_t>(kMaxAdapters)) {
    return false;
  }
  SelectAdapter(n);
  if (!EnsureDosDeviceLink()) {
    return false;
  }
  HANDLE device = OpenControlDevice(m_win32DevicePath);
  if (device == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(device);
  return true;
}

bool IoctlScsiMiniport::SendRegisterRequest(uint32_t n, uint8_t* buffer, uint32_t payloadLength) {
  return SendWithControlCode(n, buffer, CTL_REGISTER, payloadLength);
}

bool IoctlScsiMiniport::SendCommandRequest(uint32_t n, uint8_t* buffer, uint32_t payloadLength) {
  return SendWithControlCode(n, buffer, CTL_COMMAND, payloadLength);
}

bool IoctlScsiMiniport::SendAdapterRequest(uint32_t n, uint8_t* buffer, uint32_t payloadLength) {
  return SendWithControlCode(n, buffer, CTL_ADAPTER, payloadLength);
}

bool IoctlScsiMiniport::SendWithControlCode(uint32_t n, uint8_t* buffer, uint32_t controlCode,
                                            uint32_t payloadLength) {
  if (buffer == nullptr) {
    return false;
  }
  wire::SrbIoControl header;
  std::memcpy(&header, buffer, sizeof header);
  header.controlCode.Set(controlCode);
  header.length.Set(payloadLength);
  std::memcpy(buffer, &header, sizeof header);
  return SendRequest(n, buffer);
}

bool IoctlScsiMiniport::SendRequest(uint32_t n, uint8_t* buffer) {
  if (buffer == nullptr || n >= static_cast<uint32_t>(kMaxAdapters)) {
    return false;
  }
  wire::SrbIoControl header;
  std::memcpy(&header, buffer, sizeof header);
  const uint32_t payloadLength = header.length.Get();
  // The size passed to the driver must not wrap around.
  if (payloadLength > UINT32_MAX - m_headerLength) {
    return false;
  }
  const DWORD size = payloadLength + m_headerLength;

  SelectAdapter(n);
  HANDLE device = OpenControlDevice(m_win32DevicePath);
  if (device == INVALID_HANDLE_VALUE) {
    return false;
  }

  header.headerLength.Set(m_headerLength);
  std::memcpy(header.signature, wire::kSignature, wire::kSignatureLength);
  header.timeout.Set(wire::kRequestTimeoutSeconds);
  std::memcpy(buffer, &header, sizeof header);

  DWORD bytesReturned = 0;
  const BOOL sent = DeviceIoControl(device, IOCTL_SCSI_MINIPORT, buffer, size, buffer, size,
                                    &bytesReturned, nullptr);
  CloseHandle(device);
  return sent != 0;
}
