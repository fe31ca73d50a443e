/* The adapter driver's device names and the Win32 status codes its requests
   end with. Plain C, so that the test kernel driver shares them with the
   tool, the stand-in for the Win32 device calls and the emulated driver.
   On Windows the tool reads the codes from windows.h under their own names;
   platform/windows/device_api.h checks that both say the same. */
#pragma once

/* Adapter n (0..8) is the device object \Device\SCSI\Velkor<n+1>, given the
   DOS device name Velkor<n+1> and opened as \\.\Velkor<n+1>. */
#define VELKOR_MAX_ADAPTERS 9
#define VELKOR_DEVICE_STEM "Velkor"
#define VELKOR_NT_DEVICE_FOLDER "\\Device\\SCSI"
#define VELKOR_NT_DEVICE_PREFIX VELKOR_NT_DEVICE_FOLDER "\\" VELKOR_DEVICE_STEM
#define VELKOR_WIN32_DEVICE_PREFIX "\\\\.\\" VELKOR_DEVICE_STEM

/* Win32 error codes: what the driver answers a request with, what the
   device calls leave for GetLastError, and the others the tool can word
   (driver/status_text.cpp). */
#define VELKOR_ERROR_SUCCESS 0u
#define VELKOR_ERROR_INVALID_FUNCTION 1u
#define VELKOR_ERROR_FILE_NOT_FOUND 2u
#define VELKOR_ERROR_PATH_NOT_FOUND 3u
#define VELKOR_ERROR_ACCESS_DENIED 5u
#define VELKOR_ERROR_INVALID_HANDLE 6u
#define VELKOR_ERROR_NOT_ENOUGH_MEMORY 8u
#define VELKOR_ERROR_NOT_READY 21u
#define VELKOR_ERROR_GEN_FAILURE 31u /* The device is not functioning. */
#define VELKOR_ERROR_NOT_SUPPORTED 50u
#define VELKOR_ERROR_DEV_NOT_EXIST 55u
#define VELKOR_ERROR_INVALID_PARAMETER 87u
#define VELKOR_ERROR_SEM_TIMEOUT 121u
#define VELKOR_ERROR_INSUFFICIENT_BUFFER 122u
#define VELKOR_ERROR_INVALID_NAME 123u
#define VELKOR_ERROR_BUSY 170u /* Every connection the driver keeps is taken. */
#define VELKOR_ERROR_MORE_DATA 234u
#define VELKOR_ERROR_OPERATION_ABORTED 995u
#define VELKOR_ERROR_IO_DEVICE 1117u
#define VELKOR_ERROR_DEVICE_NOT_CONNECTED 1167u

#ifdef __cplusplus
#include <string>

namespace driver {

// \Device\SCSI\Velkor<n+1>: the device object of adapter n.
inline std::string AdapterNtPath(int adapter) {
  return VELKOR_NT_DEVICE_PREFIX + std::to_string(adapter + 1);
}

// Velkor<n+1>: the DOS device name of adapter n.
inline std::string AdapterLinkName(int adapter) {
  return VELKOR_DEVICE_STEM + std::to_string(adapter + 1);
}

// \\.\Velkor<n+1>: the path that opens adapter n's DOS device name.
inline std::string AdapterWin32Path(int adapter) {
  return VELKOR_WIN32_DEVICE_PREFIX + std::to_string(adapter + 1);
}

}  // namespace driver
#endif
