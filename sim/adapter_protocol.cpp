#include "sim/adapter_protocol.h"

#include <cstdint>
#include <vector>

#include "platform/posix/socket_frames.h"
#include "sim/reply_status.h"

namespace sim {

bool ServeAdapterRequest(Emulator& emulator, int adapter, int fd,
                         std::chrono::milliseconds frameTimeout) {
  platform::RequestHeader header{};
  std::vector<uint8_t> input;
  if (platform::ReadRequest(fd, header, input, platform::Clock::now() + frameTimeout,
                            frameTimeout) != platform::IoStatus::kOk) {
    return false;
  }
  const Reply reply =
      emulator.Handle(adapter, header.ioctlCode, input.data(), input.size(), header.outSize);
  if (reply.closeConnection) return false;
  const auto size = static_cast<uint32_t>(reply.data.size());
  const platform::Deadline deadline =
      platform::DeadlineAfterSeconds(platform::RequestTimeoutSeconds(input.data(), input.size()));
  return platform::WriteReply(fd, reply.status, reply.data.data(), size, header.outSize,
                              deadline) == platform::IoStatus::kOk;
}

void RefuseBusyAdapterConnection(int fd) {
  // The poller calls this: a deadline already reached writes only what the
  // socket takes at once, which a fresh connection's eight bytes always fit.
  (void)platform::WriteReply(fd, kStatusBusy, nullptr, 0, 0, platform::Clock::now());
}

}  // namespace sim
