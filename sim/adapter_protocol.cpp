#include "sim/adapter_protocol.h"

#include <sys/socket.h>

#include <cerrno>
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

// Answers a request read whole; true when the connection may carry another.
bool Answer(Emulator& emulator, int adapter, int fd, const platform::RequestHeader& header,
            const std::vector<uint8_t>& input) {
  const Reply reply =
      emulator.Handle(adapter, header.ioctlCode, input.data(), input.size(), header.outSize);
  if (reply.closeConnection) return false;
  const auto size = static_cast<uint32_t>(reply.data.size());
  const platform::Deadline deadline =
      platform::DeadlineAfterSeconds(platform::RequestTimeoutSeconds(input.data(), input.size()));
  return platform::WriteReply(fd, reply.status, reply.data.data(), size, header.outSize,
                              deadline) == platform::IoStatus::kOk;
}

}  // namespace

bool ServeAdapterRequest(Emulator& emulator, int adapter, int fd,
                         std::chrono::milliseconds frameTimeout) {
  platform::RequestHeader header{};
  std::vector<uint8_t> input;
  if (platform::ReadRequest(fd, header, input, platform::Clock::now() + frameTimeout,
                            frameTimeout) != platform::IoStatus::kOk) {
    return false;
  }
  return Answer(emulator, adapter, fd, header, input);
}

std::optional<bool> ServeAdapterRequestAtOnce(Emulator& emulator, int adapter, int fd) {
  uint8_t frame[platform::kRequestHeaderSize + kAtOnceInputLimit];
  const ssize_t arrived = recv(fd, frame, sizeof frame, MSG_PEEK | MSG_DONTWAIT);
  if (arrived < static_cast<ssize_t>(platform::kRequestHeaderSize)) return std::nullopt;
  uint8_t raw[platform::kRequestHeaderSize];
  std::memcpy(raw, frame, sizeof raw);
  const platform::RequestHeader header = platform::DecodeRequestHeader(raw);
  // A bad header is refused without reading further. It is taken first: a
  // connection closed with bytes unread is reset, and its client would see a
  // broken connection instead of the hang-up.
  if (!platform::RequestHeaderValid(header)) {
    (void)recv(fd, frame, sizeof raw, MSG_DONTWAIT);
    return false;
  }
  const size_t frameSize = sizeof raw + header.inSize;
  if (header.outSize > kAtOnceReplyLimit || static_cast<size_t>(arrived) < frameSize) {
    return std::nullopt;
  }
  // The whole frame is there: one read takes it, and nothing after it.
  ssize_t taken = 0;
  do {
    taken = recv(fd, frame, frameSize, MSG_DONTWAIT);
  } while (taken < 0 && errno == EINTR);
  if (taken != static_cast<ssize_t>(frameSize)) return false;
  const std::vector<uint8_t> input(frame + sizeof raw, frame + frameSize);
  return Answer(emulator, adapter, fd, header, input);
}

void RefuseBusyAdapterConnection(int fd) {
  // The poller calls this: a deadline already reached writes only what the
  // socket takes at once, which a fresh connection's eight bytes always fit.
  (void)platform::WriteReply(fd, kStatusBusy, nullptr, 0, 0, platform::Clock::now());
}

}  // namespace sim
