/*
 * Turns an emulator's reply into a device call's result, checking for a dropped request, then the
 * driver's status, then the room.
 */
#include "tests/windows/emulated_reply.h"

#include <windows.h>

#include <cstring>

uint32_t DeliverReply(const sim::Reply& reply, void* out, uint32_t outSize, uint32_t* returned) {
  *returned = 0;
  if (reply.closeConnection) {
    return ERROR_DEV_NOT_EXIST;
  }
  if (reply.status != 0) {
    return reply.status;
  }
  if (reply.data.size() > outSize || (out == nullptr && !reply.data.empty())) {
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // An empty reply may come with a null out, which memcpy must not be given.
  if (!reply.data.empty()) {
    std::memcpy(out, reply.data.data(), reply.data.size());
  }
  *returned = static_cast<uint32_t>(reply.data.size());
  return 0;
}
