#include "driver/ioctlscsiminiport.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "device_api.h"
#include "driver/device_constants.h"
#include "driver/records.h"
#include "driver/wire.h"

namespace driver {

// SelectAdapter writes one digit into the names.
static_assert(kMaxAdapters == VELKOR_MAX_ADAPTERS && VELKOR_MAX_ADAPTERS <= 9);
// The code the platform's device calls know (windows.h, or the stand-in) is
// the one the emulated driver and the wire layout check against.
static_assert(IOCTL_SCSI_MINIPORT == wire::kIoctlScsiMiniport);

namespace {

// The answer to a DOS name query holds the current target and every earlier
// definition stacked under it. The small size covers a name defined a few
// times; the large one a name that earlier runs defined over and over, so that
// such a stack is recognised instead of grown further.
constexpr DWORD kDosQueryChars[] = {1024, 65536};

// True when the DOS name currently leads to target.
bool DosNameLeadsTo(const std::string& name, const std::string& target) {
  for (DWORD chars : kDosQueryChars) {
    std::unique_ptr<char[]> answer(new (std::nothrow) char[chars]);
    if (answer == nullptr) {
      return false;
    }
    const DWORD stored = QueryDosDeviceA(name.c_str(), answer.get(), chars);
    if (stored > 0 && stored <= chars) {
      // The current target is the first string; its NUL must lie within what
      // was stored.
      const char* first = answer.get();
      const auto* end = static_cast<const char*>(std::memchr(first, '\0', stored));
      return end != nullptr && std::string_view(first, static_cast<size_t>(end - first)) == target;
    }
  }
  return false;
}

HANDLE OpenControlDevice(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

IoctlScsiMiniport::IoctlScsiMiniport()
    : m_headerLength(wire::kHeaderLength),
      m_linkName(driver::AdapterLinkName(0)),
      m_ntDevicePath(driver::AdapterNtPath(0)),
      m_win32DevicePath(driver::AdapterWin32Path(0)),
      m_timeoutSeconds(wire::kRequestTimeoutSeconds) {}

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
  if (DosNameLeadsTo(m_linkName, m_ntDevicePath)) {
    return true;
  }
  return DefineDosDeviceA(DDD_RAW_TARGET_PATH, m_linkName.c_str(), m_ntDevicePath.c_str()) != 0;
}

bool IoctlScsiMiniport::ProbeAdapter(uint32_t n) {
  m_lastStatus = 0;
  if (n >= static_cast<uint32_t>(kMaxAdapters)) {
    return false;
  }
  SelectAdapter(n);
  if (!EnsureDosDeviceLink()) {
    m_lastStatus = GetLastError();
    return false;
  }
  HANDLE device = OpenControlDevice(m_win32DevicePath);
  if (device == INVALID_HANDLE_VALUE) {
    m_lastStatus = GetLastError();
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
  m_lastStatus = 0;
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
    m_lastStatus = GetLastError();
    return false;
  }

  header.headerLength.Set(m_headerLength);
  std::memcpy(header.signature, wire::kSignature, wire::kSignatureLength);
  header.timeout.Set(m_timeoutSeconds);
  std::memcpy(buffer, &header, sizeof header);

  DWORD bytesReturned = 0;
  const BOOL sent = DeviceIoControl(device, IOCTL_SCSI_MINIPORT, buffer, size, buffer, size,
                                    &bytesReturned, nullptr);
  // Read before CloseHandle, which may set it again.
  if (sent == 0) {
    m_lastStatus = GetLastError();
  }
  CloseHandle(device);
  return sent != 0;
}

}  // namespace driver
