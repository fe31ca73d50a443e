// The real Win32 device API, used on Windows beside the adapter driver.
#pragma once

// windows.h first: the other two need its types.
#include <windows.h>
#include <winioctl.h>
// ntddscsi.h needs winioctl.h's control-code macros.
#include <ntddscsi.h>

#include "driver/device_constants.h"

// The stand-ins (platform/posix), the emulated driver and the test kernel
// driver spell the codes from driver/device_constants.h; here they must
// agree with the system's.
static_assert(ERROR_SUCCESS == VELKOR_ERROR_SUCCESS);
static_assert(ERROR_INVALID_FUNCTION == VELKOR_ERROR_INVALID_FUNCTION);
static_assert(ERROR_FILE_NOT_FOUND == VELKOR_ERROR_FILE_NOT_FOUND);
static_assert(ERROR_PATH_NOT_FOUND == VELKOR_ERROR_PATH_NOT_FOUND);
static_assert(ERROR_ACCESS_DENIED == VELKOR_ERROR_ACCESS_DENIED);
static_assert(ERROR_INVALID_HANDLE == VELKOR_ERROR_INVALID_HANDLE);
static_assert(ERROR_NOT_ENOUGH_MEMORY == VELKOR_ERROR_NOT_ENOUGH_MEMORY);
static_assert(ERROR_NOT_READY == VELKOR_ERROR_NOT_READY);
static_assert(ERROR_GEN_FAILURE == VELKOR_ERROR_GEN_FAILURE);
static_assert(ERROR_NOT_SUPPORTED == VELKOR_ERROR_NOT_SUPPORTED);
static_assert(ERROR_DEV_NOT_EXIST == VELKOR_ERROR_DEV_NOT_EXIST);
static_assert(ERROR_INVALID_PARAMETER == VELKOR_ERROR_INVALID_PARAMETER);
static_assert(ERROR_SEM_TIMEOUT == VELKOR_ERROR_SEM_TIMEOUT);
static_assert(ERROR_INSUFFICIENT_BUFFER == VELKOR_ERROR_INSUFFICIENT_BUFFER);
static_assert(ERROR_INVALID_NAME == VELKOR_ERROR_INVALID_NAME);
static_assert(ERROR_BUSY == VELKOR_ERROR_BUSY);
static_assert(ERROR_MORE_DATA == VELKOR_ERROR_MORE_DATA);
static_assert(ERROR_OPERATION_ABORTED == VELKOR_ERROR_OPERATION_ABORTED);
static_assert(ERROR_IO_DEVICE == VELKOR_ERROR_IO_DEVICE);
static_assert(ERROR_DEVICE_NOT_CONNECTED == VELKOR_ERROR_DEVICE_NOT_CONNECTED);
