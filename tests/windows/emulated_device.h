// The adapter driver's device calls answered in-process by an emulator, for
// the Windows test builds of the window. Linking emulated_device.cpp puts
// DefineDosDeviceA, QueryDosDeviceA, CreateFileA, DeviceIoControl and
// CloseHandle of the executable in front of kernel32's: the driver's names
// (DOS names defined with DDD_RAW_TARGET_PATH, and the \\.\ paths and handles
// that come from them) are served here, everything else goes on to Windows.
// The product executable links none of this and keeps the real calls.
#pragma once

#include <cstddef>

namespace sim {
class Emulator;
}

namespace wintest {

// The emulator's served adapters become the device objects
// \Device\SCSI\Velkor1..9; null takes every device away. The DOS names
// defined so far stay, as they do on Windows.
void ServeEmulator(sim::Emulator* emulator);

// Control devices opened since the emulator was served.
size_t DeviceOpens();

}  // namespace wintest
