// The real Win32 thread timer.
#pragma once

#include <windows.h>
