// The control-request transport: the only code that talks to the adapter
// driver. It reaches the driver through the four Win32 device calls, which on
// other systems come from the project's own stand-in (platform/).
#pragma once

#include <cstdint>
#include <string>

namespace driver {

class IoctlScsiMiniport {
 public:
  IoctlScsiMiniport();
  virtual ~IoctlScsiMiniport();

  IoctlScsiMiniport(const IoctlScsiMiniport&) = delete;
  IoctlScsiMiniport& operator=(const IoctlScsiMiniport&) = delete;

  uint32_t HeaderLength() const { return m_headerLength; }

  // Writes the digit of adapter n (0..8) into the last character of the names.
  void SelectAdapter(uint32_t n);
  // Defines the DOS device link of adapter n and checks that its control
  // device opens.
  bool ProbeAdapter(uint32_t n);

  // Each stores its control code and the payload length in the header of
  // buffer (at least HeaderLength() + payloadLength bytes) and sends it.
  bool SendRegisterRequest(uint32_t n, uint8_t* buffer, uint32_t payloadLength);
  bool SendCommandRequest(uint32_t n, uint8_t* buffer, uint32_t payloadLength);
  bool SendAdapterRequest(uint32_t n, uint8_t* buffer, uint32_t payloadLength);

  // Sends one prepared buffer; the reply overwrites the payload in place.
  bool SendRequest(uint32_t n, uint8_t* buffer);

  // The Win32 error code the device calls left when the last probe or request
  // failed (the driver's own status when it answered with one); 0 after a
  // success, or when the request failed before reaching the device calls.
  uint32_t LastStatus() const { return m_lastStatus; }

  const std::string& LinkName() const { return m_linkName; }
  const std::string& NtDevicePath() const { return m_ntDevicePath; }
  const std::string& Win32DevicePath() const { return m_win32DevicePath; }

 private:
  bool SendWithControlCode(uint32_t n, uint8_t* buffer, uint32_t controlCode,
                           uint32_t payloadLength);
  // Defines the link unless it already points at the adapter's device object,
  // so repeated probes never stack definitions of the same name.
  bool EnsureDosDeviceLink();

  uint32_t m_headerLength;
  std::string m_linkName;
  std::string m_ntDevicePath;
  std::string m_win32DevicePath;
  uint32_t m_lastStatus = 0;
};

}  // namespace driver
