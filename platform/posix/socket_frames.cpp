#include "platform/posix/socket_frames.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/posix/effective_uid.h"
#include "platform/posix/errno_text.h"

namespace platform {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Waits until fd is ready for events or the deadline passes. Returns false on
// timeout or a poll error.
bool WaitReady(int fd, short events, Deadline deadline, bool* timedOut) {
  *timedOut = false;
  while (true) {
    int timeoutMs = -1;
    if (deadline != kNoDeadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // One last non-blocking look, so that data already waiting is not
        // refused merely because the deadline passed while it arrived.
        timeoutMs = 0;
      } else {
        // Rounding up keeps a sub-millisecond remainder from becoming a busy poll.
        timeoutMs = static_cast<int>(std::min<long long>(left + 1, INT_MAX));
      }
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0) {
      if (timeoutMs == 0 || Clock::now() >= deadline) {
        *timedOut = true;
        return false;
      }
      continue;
    }
    if (errno != EINTR) return false;
  }
}

bool FillSocketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

void EncodeRequestHeader(const RequestHeader& header, uint8_t (&out)[kRequestHeaderSize]) {
  driver::wire::StoreLe32(out, header.ioctlCode);
  driver::wire::StoreLe32(out + 4, header.inSize);
  driver::wire::StoreLe32(out + 8, header.outSize);
}

RequestHeader DecodeRequestHeader(const uint8_t (&in)[kRequestHeaderSize]) {
  return RequestHeader{driver::wire::LoadLe32(in), driver::wire::LoadLe32(in + 4),
                       driver::wire::LoadLe32(in + 8)};
}

bool RequestHeaderValid(const RequestHeader& header) {
  return header.inSize <= kMaxData && header.outSize <= kMaxData;
}

void EncodeReplyHeader(const ReplyHeader& header, uint8_t (&out)[kReplyHeaderSize]) {
  driver::wire::StoreLe32(out, header.status);
  driver::wire::StoreLe32(out + 4, header.dataSize);
}

ReplyHeader DecodeReplyHeader(const uint8_t (&in)[kReplyHeaderSize]) {
  return ReplyHeader{driver::wire::LoadLe32(in), driver::wire::LoadLe32(in + 4)};
}

bool ReplyHeaderValid(const ReplyHeader& header, uint32_t requestOutSize) {
  if (header.dataSize > kMaxData || header.dataSize > requestOutSize) return false;
  return header.status == VELKOR_ERROR_SUCCESS || header.dataSize == 0;
}

uint32_t RequestTimeoutSeconds(const uint8_t* input, size_t inSize) {
  constexpr size_t kTimeoutOffset = 12;
  if (input == nullptr || inSize < driver::wire::kHeaderLength) return kDefaultTimeoutSeconds;
  const uint32_t seconds = driver::wire::LoadLe32(input + kTimeoutOffset);
  return seconds != 0 ? seconds : kDefaultTimeoutSeconds;
}

Deadline DeadlineAfterSeconds(uint32_t seconds) {
  // Even the largest Timeout (about 136 years) fits the clock's range.
  return Clock::now() + std::chrono::seconds(seconds);
}

namespace {

// When to look for data before waiting for it.
enum class FirstLook {
  kWait,  // Nothing is expected yet: the wait comes first.
  kTake,  // The bytes have most likely arrived: a wait would cost a system call.
};

IoStatus Receive(int fd, void* buffer, size_t size, Deadline deadline, size_t& got,
                 FirstLook look) {
  bool wait = look == FirstLook::kWait;
  while (true) {
    bool timedOut = false;
    if (wait && !WaitReady(fd, POLLIN, deadline, &timedOut)) {
      return timedOut ? IoStatus::kTimedOut : IoStatus::kFailed;
    }
    wait = true;
    const ssize_t received = recv(fd, buffer, size, MSG_DONTWAIT);
    if (received > 0) {
      got = static_cast<size_t>(received);
      return IoStatus::kOk;
    }
    if (received == 0) return IoStatus::kClosed;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::kFailed;
  }
}

IoStatus ReceiveExact(int fd, void* buffer, size_t size, Deadline deadline, FirstLook look) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    const IoStatus status = Receive(fd, bytes + done, size - done, deadline, got, look);
    if (status == IoStatus::kClosed) return done == 0 ? IoStatus::kClosed : IoStatus::kFailed;
    if (status != IoStatus::kOk) return status;
    done += got;
  }
  return IoStatus::kOk;
}

}  // namespace

IoStatus ReadSome(int fd, void* buffer, size_t size, Deadline deadline, size_t& got) {
  return Receive(fd, buffer, size, deadline, got, FirstLook::kWait);
}

IoStatus ReadExact(int fd, void* buffer, size_t size, Deadline deadline) {
  return ReceiveExact(fd, buffer, size, deadline, FirstLook::kWait);
}

IoStatus ReadExactFollowing(int fd, void* buffer, size_t size, Deadline deadline) {
  return ReceiveExact(fd, buffer, size, deadline, FirstLook::kTake);
}

IoStatus WriteAll(int fd, const void* buffer, size_t size, Deadline deadline) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  // A socket almost always has room: the wait comes only when it has none.
  while (done < size) {
    const ssize_t sent = send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::kFailed;
    bool timedOut = false;
    if (!WaitReady(fd, POLLOUT, deadline, &timedOut)) {
      return timedOut ? IoStatus::kTimedOut : IoStatus::kFailed;
    }
  }
  return IoStatus::kOk;
}

IoStatus ReadRequest(int fd, RequestHeader& header, std::vector<uint8_t>& input,
                     Deadline headerDeadline, std::chrono::milliseconds bodyTime) {
  uint8_t raw[kRequestHeaderSize];
  // The first byte may be long in coming (an idle client); the rest of the
  // frame may not. What of the header came with the first byte is taken at
  // once. A server reads a request once its first byte has arrived, and the
  // rest mostly with it: each read looks before it waits.
  size_t got = 0;
  IoStatus status = Receive(fd, raw, sizeof raw, headerDeadline, got, FirstLook::kTake);
  if (status != IoStatus::kOk) return status;
  const Deadline bodyDeadline = Clock::now() + bodyTime;
  status = ReadExactFollowing(fd, raw + got, sizeof raw - got, bodyDeadline);
  if (status != IoStatus::kOk) return status == IoStatus::kClosed ? IoStatus::kFailed : status;
  const RequestHeader decoded = DecodeRequestHeader(raw);
  if (!RequestHeaderValid(decoded)) return IoStatus::kBadFrame;
  std::vector<uint8_t> data(decoded.inSize);
  status = ReadExactFollowing(fd, data.data(), data.size(), bodyDeadline);
  if (status != IoStatus::kOk) return status == IoStatus::kClosed ? IoStatus::kFailed : status;
  header = decoded;
  input = std::move(data);
  return IoStatus::kOk;
}

IoStatus WriteReply(int fd, uint32_t status, const uint8_t* data, uint32_t size,
                    uint32_t requestOutSize, Deadline deadline) {
  const uint32_t dataSize = status == VELKOR_ERROR_SUCCESS ? size : 0;
  const ReplyHeader header{status, dataSize};
  if (!ReplyHeaderValid(header, requestOutSize) || (dataSize > 0 && data == nullptr)) {
    return IoStatus::kFailed;
  }
  // One buffer, one send: the client sees header and data together.
  std::vector<uint8_t> frame(kReplyHeaderSize + dataSize);
  uint8_t raw[kReplyHeaderSize];
  EncodeReplyHeader(header, raw);
  std::memcpy(frame.data(), raw, sizeof raw);
  if (dataSize > 0) std::memcpy(frame.data() + kReplyHeaderSize, data, dataSize);
  return WriteAll(fd, frame.data(), frame.size(), deadline);
}

int ConnectStream(const std::string& path) {
  sockaddr_un address;
  if (!FillSocketAddress(path, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int CreateListeningSocket(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!FillSocketAddress(path, address)) {
    SetError(error, "socket path " + path + " is empty or too long");
    return -1;
  }
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      SetError(error, path + " exists and is not a socket");
      return -1;
    }
    const int probe = ConnectStream(path);
    if (probe >= 0) {
      close(probe);
      SetError(error, path + " is already served by another process");
      return -1;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      SetError(error, "cannot remove stale socket " + path + ": " + ErrnoText(errno));
      return -1;
    }
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, std::string("cannot create socket: ") + ErrnoText(errno));
    return -1;
  }
  // bind() applies the umask; the socket's folder is 0700, so the moment
  // before chmod() narrows the mode is not visible to others.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetError(error, "cannot bind " + path + ": " + ErrnoText(errno));
    close(fd);
    return -1;
  }
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    SetError(error, "cannot listen on " + path + ": " + ErrnoText(errno));
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  return fd;
}

bool PeerAllowed(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return false;
  }
  return credentials.uid == EffectiveUid() || credentials.uid == 0;
}

}  // namespace platform
