#include "sim/adapter_protocol.h"

#include <cstdint>
#include <vector>

#include "platform/posix/socket_frames.h"

namespace sim {

bool ServeAdapterRequest(Emulator& emulator, int adapter, int fd,
                         std::chrono::milliseconds frameTimeout) {
  frames::RequestHeader header{};
  std::vector<uint8_t> input;
  if (frames::ReadRequest(fd, header, input, frames::Clock::now() + frameTimeout, frameTimeout) !=
      frames::IoStatus::kOk) {
    return false;
  }
  const Reply reply =
      emulator.Handle(adapter, header.ioctlCode, input.data(), input.size(), header.outSize);
  if (reply.closeConnection) return false;
  const auto size = static_cast<uint32_t>(reply.data.size());
  const frames::Deadline deadline =
      frames::DeadlineAfterSeconds(frames::RequestTimeoutSeconds(input.data(), input.size()));
  return frames::WriteReply(fd, reply.status, reply.data.data(), size, header.outSize, deadline) ==
         frames::IoStatus::kOk;
}

}  // namespace sim
