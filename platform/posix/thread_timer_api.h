// Stand-in for the Win32 thread timer (SetTimer and KillTimer with no window)
// on systems other than Windows. The callback runs from the GUI thread's event
// loop, as a Windows thread timer's does from the message loop.
#pragma once

#include <cstdint>

#include "device_api.h"

#define CALLBACK

// Windows' own name for the window handle's opaque type, so the timer calls
// keep their Windows signatures.
struct HWND__;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
using HWND = HWND__*;
using UINT = unsigned int;
using UINT_PTR = uintptr_t;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// With a null window and identifier 0, arms a timer that calls proc after
// elapseMs milliseconds and again every elapseMs until killed; returns its
// identifier (never 0), or 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR idEvent, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR idEvent);
