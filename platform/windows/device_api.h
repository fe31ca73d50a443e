// The real Win32 device API, used on Windows beside the adapter driver.
#pragma once

// windows.h first: the other two need its types.
#include <windows.h>
#include <winioctl.h>
// ntddscsi.h needs winioctl.h's control-code macros.
#include <ntddscsi.h>
