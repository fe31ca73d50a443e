// Stand-in for the Win32 device calls on systems other than Windows. The
// transport includes this header through the build's include path; on Windows
// platform/windows/device_api.h brings the real API instead.
#pragma once

#include <cstdint>

#include "driver/device_constants.h"

using BOOL = int;
using DWORD = uint32_t;
using HANDLE = void*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;
using LPDWORD = DWORD*;

// Windows defines INVALID_HANDLE_VALUE as the handle value -1, cast from an
// integer, and callers compare handles with it as Windows code does.
// NOLINTNEXTLINE(misc-misplaced-const,performance-no-int-to-ptr)
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3u;
constexpr DWORD DDD_RAW_TARGET_PATH = 0x00000001u;
constexpr DWORD IOCTL_SCSI_MINIPORT = 0x0004D008u;

// The Win32 error codes these calls leave for GetLastError, under their
// Windows names so that shared code and tests read the same on both systems.
constexpr DWORD ERROR_SUCCESS = VELKOR_ERROR_SUCCESS;
constexpr DWORD ERROR_FILE_NOT_FOUND = VELKOR_ERROR_FILE_NOT_FOUND;
constexpr DWORD ERROR_ACCESS_DENIED = VELKOR_ERROR_ACCESS_DENIED;
constexpr DWORD ERROR_INVALID_HANDLE = VELKOR_ERROR_INVALID_HANDLE;
constexpr DWORD ERROR_GEN_FAILURE = VELKOR_ERROR_GEN_FAILURE;
constexpr DWORD ERROR_INVALID_PARAMETER = VELKOR_ERROR_INVALID_PARAMETER;
constexpr DWORD ERROR_SEM_TIMEOUT = VELKOR_ERROR_SEM_TIMEOUT;
constexpr DWORD ERROR_INVALID_NAME = VELKOR_ERROR_INVALID_NAME;
constexpr DWORD ERROR_BUSY = VELKOR_ERROR_BUSY;
constexpr DWORD ERROR_IO_DEVICE = VELKOR_ERROR_IO_DEVICE;

// The calling thread's last error, as Win32 keeps it: a failing call below
// sets it to a Win32 error code (a driver's own status when the driver
// answered with one), a succeeding DeviceIoControl to 0. Inline so that every
// build of the device calls, the test doubles included, shares the one slot.
inline DWORD& LastErrorSlot() {
  thread_local DWORD code = 0;
  return code;
}
inline DWORD GetLastError() { return LastErrorSlot(); }
inline void SetLastError(DWORD code) { LastErrorSlot() = code; }

BOOL DefineDosDeviceA(DWORD flags, LPCSTR deviceName, LPCSTR targetPath);
// Writes the current target of deviceName (as an NT path) followed by two NUL
// characters into targetPath; returns the characters stored, 0 on failure.
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD maxChars);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     void* overlapped);
BOOL CloseHandle(HANDLE handle);
