// How an emulated driver's reply reaches the caller of a device request, the
// same for the in-process device calls and the test kernel driver.
#pragma once

#include <cstdint>

#include "sim/emulator.h"

// Copies the reply's bytes to out (room for outSize) and stores their count in
// *returned; returns 0, or the Win32 error the device call fails with: the
// driver's own status, ERROR_DEV_NOT_EXIST when it dropped the request, and
// ERROR_INSUFFICIENT_BUFFER when the reply does not fit.
uint32_t DeliverReply(const sim::Reply& reply, void* out, uint32_t outSize, uint32_t* returned);
