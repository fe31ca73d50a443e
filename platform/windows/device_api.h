// The real Win32 device API, used on Windows beside the adapter driver.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
