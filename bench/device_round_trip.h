// One driver request as the tool makes it, for benchmarks that time the
// device calls themselves.
#pragma once

#include <cstdint>

#include "device_api.h"

namespace bench {

// Opens the device, sends buffer as input and output in one DeviceIoControl,
// and closes it: the bytes returned, or -1 when the open or the request failed.
inline long DeviceRoundTrip(const char* win32Path, uint8_t* buffer, DWORD size) {
  HANDLE device = CreateFileA(win32Path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return -1;
  DWORD returned = 0;
  const BOOL sent =
      DeviceIoControl(device, IOCTL_SCSI_MINIPORT, buffer, size, buffer, size, &returned, nullptr);
  CloseHandle(device);
  return sent != 0 ? static_cast<long>(returned) : -1;
}

}  // namespace bench
