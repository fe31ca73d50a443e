/* The emulated adapter driver behind the test kernel driver: plain C calls,
   so that the kernel side is compiled against the DDK headers alone. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the scenario at path (a Windows path) and starts emulating its
   adapters; stores the served adapter numbers (0..8) in adapters and returns
   how many, or -1 when the scenario cannot be loaded. */
int VelkorServeStart(const char* scenarioPath, int* adapters, int maxAdapters);

/* Answers one device request for adapter n. buffer holds inSize input bytes
   and has room for max(inSize, outSize); the reply is written over it and
   *returned is its size. Returns 0 or the Win32 error the request fails
   with (see tests/windows/emulated_reply.h). */
uint32_t VelkorServeRequest(int adapter, uint32_t ioctlCode, void* buffer, uint32_t inSize,
                            uint32_t outSize, uint32_t* returned);

void VelkorServeStop(void);

#ifdef __cplusplus
}
#endif
