// The stand-in for the Win32 device calls: DOS device names are symbolic
// links under the device root, device objects are Unix stream sockets, and
// each DeviceIoControl is one request frame answered by one reply frame.
#include "platform/posix/device_api.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/device_root.h"
#include "platform/posix/socket_frames.h"

namespace {

struct DeviceHandle {
  int fd;
  // Set once an exchange fails part-way: a late reply would otherwise be
  // taken as the answer to the next request on the same connection.
  bool outOfStep;
};

constexpr std::string_view kDevicePrefix = R"(\\.\)";

// Fails a call with code, as the Win32 calls do.
template <typename Result>
Result FailWith(DWORD code, Result result) {
  SetLastError(code);
  return result;
}

bool PreparedRoot(std::string& root) {
  root = platform::ResolveRoot();
  return platform::PrepareRoot(root, nullptr);
}

bool ReadLink(const std::string& linkPath, std::string& target) {
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t length = readlink(linkPath.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    if (buffer.size() >= 65536) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// The socket path a DOS device link names, provided it is a valid name inside
// the root: a link edited by hand cannot lead outside it.
bool LinkTarget(const std::string& root, std::string_view dosName, std::string& socketPath,
                std::string& ntPath) {
  std::string linkPath;
  std::string target;
  if (!platform::DosLinkPath(root, dosName, linkPath) || !ReadLink(linkPath, target) ||
      !platform::SocketPathToNtPath(root, target, ntPath)) {
    return false;
  }
  socketPath = std::move(target);
  return true;
}

// Creates the link under a fresh temporary name, then renames it over the
// old one, so that a reader sees either the old target or the new one.
bool ReplaceLink(const std::string& linkPath, const std::string& target) {
  static std::atomic<unsigned> s_counter{0};
  const size_t slash = linkPath.rfind('/');
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = linkPath.substr(0, slash + 1) + ".new-" +
                                  std::to_string(getpid()) + "-" +
                                  std::to_string(s_counter.fetch_add(1));
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
      unlink(temporary.c_str());
      return false;
    }
    return true;
  }
  return false;
}

// A broken exchange fails the call as a device I/O error, or as a timeout
// when the driver did not answer in time.
BOOL MarkOutOfStep(DeviceHandle& handle, platform::IoStatus status) {
  handle.outOfStep = true;
  shutdown(handle.fd, SHUT_RDWR);
  return FailWith<BOOL>(
      status == platform::IoStatus::kTimedOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE, 0);
}

// A driver that turns a connection away answers before it closes it, so the
// request may fail to go out while the answer already waits: its status, when
// it is one, says more than the broken exchange.
bool RefusalWaiting(int fd, DWORD& status) {
  uint8_t raw[platform::kReplyHeaderSize];
  if (platform::ReadExact(fd, raw, sizeof raw, platform::Clock::now()) != platform::IoStatus::kOk) {
    return false;
  }
  const platform::ReplyHeader reply = platform::DecodeReplyHeader(raw);
  if (reply.status == ERROR_SUCCESS || reply.dataSize != 0) return false;
  status = reply.status;
  return true;
}

}  // namespace

BOOL DefineDosDeviceA(DWORD flags, LPCSTR deviceName, LPCSTR targetPath) {
  if (flags != DDD_RAW_TARGET_PATH || deviceName == nullptr || targetPath == nullptr) {
    return FailWith<BOOL>(ERROR_INVALID_PARAMETER, 0);
  }
  std::string root;
  std::string linkPath;
  std::string socketPath;
  if (!PreparedRoot(root)) return FailWith<BOOL>(ERROR_ACCESS_DENIED, 0);
  if (!platform::DosLinkPath(root, deviceName, linkPath) ||
      !platform::NtPathToSocketPath(root, targetPath, socketPath)) {
    return FailWith<BOOL>(ERROR_INVALID_PARAMETER, 0);
  }
  return ReplaceLink(linkPath, socketPath) ? 1 : FailWith<BOOL>(ERROR_ACCESS_DENIED, 0);
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD maxChars) {
  if (deviceName == nullptr || targetPath == nullptr) return 0;
  std::string root;
  std::string socketPath;
  std::string ntPath;
  if (!PreparedRoot(root) || !LinkTarget(root, deviceName, socketPath, ntPath)) return 0;
  // The NT path, its NUL, and the NUL that ends the list.
  const size_t stored = ntPath.size() + 2;
  if (stored > maxChars) return 0;
  std::memcpy(targetPath, ntPath.data(), ntPath.size());
  targetPath[ntPath.size()] = '\0';
  targetPath[ntPath.size() + 1] = '\0';
  return static_cast<DWORD>(stored);
}

HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   void* /*securityAttributes*/, DWORD /*creationDisposition*/,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  if (fileName == nullptr) return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const std::string_view path(fileName);
  if (path.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
    return FailWith(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
  }
  std::string root;
  std::string socketPath;
  std::string ntPath;
  if (!PreparedRoot(root)) return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  // No link, or nobody listening behind it: no driver serves the name.
  if (!LinkTarget(root, path.substr(kDevicePrefix.size()), socketPath, ntPath)) {
    return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  const int fd = platform::ConnectStream(socketPath);
  if (fd < 0) return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  auto* handle = new (std::nothrow) DeviceHandle{fd, false};
  if (handle == nullptr) {
    close(fd);
    return FailWith(ERROR_IO_DEVICE, INVALID_HANDLE_VALUE);
  }
  return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     void* overlapped) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (device == nullptr || device == INVALID_HANDLE_VALUE) {
    return FailWith<BOOL>(ERROR_INVALID_HANDLE, 0);
  }
  if (overlapped != nullptr || inBufferSize > platform::kMaxData ||
      outBufferSize > platform::kMaxData || (inBufferSize > 0 && inBuffer == nullptr) ||
      (outBufferSize > 0 && outBuffer == nullptr)) {
    return FailWith<BOOL>(ERROR_INVALID_PARAMETER, 0);
  }
  auto& handle = *static_cast<DeviceHandle*>(device);
  if (handle.outOfStep) return FailWith<BOOL>(ERROR_IO_DEVICE, 0);

  const auto* input = static_cast<const uint8_t*>(inBuffer);
  const platform::Deadline deadline =
      platform::DeadlineAfterSeconds(platform::RequestTimeoutSeconds(input, inBufferSize));

  std::vector<uint8_t> request(platform::kRequestHeaderSize + inBufferSize);
  uint8_t header[platform::kRequestHeaderSize];
  platform::EncodeRequestHeader({ioControlCode, inBufferSize, outBufferSize}, header);
  std::memcpy(request.data(), header, sizeof header);
  if (inBufferSize > 0) std::memcpy(request.data() + sizeof header, input, inBufferSize);
  const platform::IoStatus written =
      platform::WriteAll(handle.fd, request.data(), request.size(), deadline);
  if (written != platform::IoStatus::kOk) {
    DWORD refusal = 0;
    if (written == platform::IoStatus::kFailed && RefusalWaiting(handle.fd, refusal)) {
      MarkOutOfStep(handle, written);
      return FailWith<BOOL>(refusal, 0);
    }
    return MarkOutOfStep(handle, written);
  }

  // The reply comes as one frame of at most its header and outBufferSize
  // bytes, and nothing follows it until the next request: it is taken whole
  // in one read, most often. The data is gathered aside so that a reply cut
  // short leaves out as it was.
  std::vector<uint8_t> frame(platform::kReplyHeaderSize + outBufferSize);
  size_t got = 0;
  const platform::IoStatus firstRead =
      platform::ReadSome(handle.fd, frame.data(), frame.size(), deadline, got);
  if (firstRead != platform::IoStatus::kOk) return MarkOutOfStep(handle, firstRead);
  if (got < platform::kReplyHeaderSize) {
    const platform::IoStatus headerRead = platform::ReadExactFollowing(
        handle.fd, frame.data() + got, platform::kReplyHeaderSize - got, deadline);
    if (headerRead != platform::IoStatus::kOk) return MarkOutOfStep(handle, headerRead);
    got = platform::kReplyHeaderSize;
  }
  uint8_t rawReply[platform::kReplyHeaderSize];
  std::memcpy(rawReply, frame.data(), sizeof rawReply);
  const platform::ReplyHeader reply = platform::DecodeReplyHeader(rawReply);
  if (!platform::ReplyHeaderValid(reply, outBufferSize)) {
    return MarkOutOfStep(handle, platform::IoStatus::kBadFrame);
  }
  const size_t frameSize = platform::kReplyHeaderSize + reply.dataSize;
  if (got < frameSize) {
    const platform::IoStatus dataRead =
        platform::ReadExactFollowing(handle.fd, frame.data() + got, frameSize - got, deadline);
    if (dataRead != platform::IoStatus::kOk) return MarkOutOfStep(handle, dataRead);
  } else if (got > frameSize) {
    // Bytes past the frame the driver declared: the next answer on this
    // handle could not be told apart from them.
    handle.outOfStep = true;
  }
  if (reply.status != ERROR_SUCCESS) return FailWith<BOOL>(reply.status, 0);
  if (reply.dataSize > 0) {
    std::memcpy(outBuffer, frame.data() + platform::kReplyHeaderSize, reply.dataSize);
  }
  if (bytesReturned != nullptr) *bytesReturned = reply.dataSize;
  SetLastError(0);
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  auto* device = static_cast<DeviceHandle*>(handle);
  const int result = close(device->fd);
  delete device;
  return result == 0 ? 1 : 0;
}
