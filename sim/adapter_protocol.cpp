#include "sim/adapter_protocol.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/posix/socket_frames.h"
#include "sim/reply_status.h"

namespace sim {

namespace {

// A reply this small fits an empty connection's send buffer whatever the
// system's socket settings; the tool's requests all ask for less, and send
// less than the input limit.
constexpr uint32_t kAtOnceReplyLimit = 4096;
constexpr size_t kAtOnceInputLimit = 1024;

}  // namespace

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

bool AdapterRequestAnswersAtOnce(int fd) {
  uint8_t frame[platform::kRequestHeaderSize + kAtOnceInputLimit];
  const ssize_t arrived = recv(fd, frame, sizeof frame, MSG_PEEK | MSG_DONTWAIT);
  if (arrived < static_cast<ssize_t>(platform::kRequestHeaderSize)) return false;
  uint8_t raw[platform::kRequestHeaderSize];
  std::memcpy(raw, frame, sizeof raw);
  const platform::RequestHeader header = platform::DecodeRequestHeader(raw);
  // A bad header is refused without reading further.
  if (!platform::RequestHeaderValid(header)) return true;
  return header.outSize <= kAtOnceReplyLimit &&
         static_cast<size_t>(arrived) >= sizeof raw + header.inSize;
}

void RefuseBusyAdapterConnection(int fd) {
  // The poller calls this: a deadline already reached writes only what the
  // socket takes at once, which a fresh connection's eight bytes always fit.
  (void)platform::WriteReply(fd, kStatusBusy, nullptr, 0, 0, platform::Clock::now());
}

}  // namespace sim
