// The frames that carry device requests over a Unix stream socket, and the
// socket chores shared by the tool's device calls and the emulated driver.
//
// Request: code, input size n, output size m (each u32 little-endian), then n
// input bytes. Reply: status (a Win32 error code, driver/device_constants.h),
// data size k (k <= m, 0 when status != 0), then k data bytes. Sizes above
// kMaxData are a broken frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/device_constants.h"
#include "driver/wire.h"

namespace platform {

inline constexpr uint32_t kMaxData = driver::wire::kMaxFrameData;
inline constexpr size_t kRequestHeaderSize = 12;
inline constexpr size_t kReplyHeaderSize = 8;

// Used when a request carries no SRB_IO_CONTROL timeout (or a zero one).
inline constexpr uint32_t kDefaultTimeoutSeconds = 10;

struct RequestHeader {
  uint32_t ioctlCode;
  uint32_t inSize;
  uint32_t outSize;
};

struct ReplyHeader {
  uint32_t status;
  uint32_t dataSize;
};

void EncodeRequestHeader(const RequestHeader& header, uint8_t (&out)[kRequestHeaderSize]);
RequestHeader DecodeRequestHeader(const uint8_t (&in)[kRequestHeaderSize]);
// Both sizes within kMaxData.
bool RequestHeaderValid(const RequestHeader& header);

void EncodeReplyHeader(const ReplyHeader& header, uint8_t (&out)[kReplyHeaderSize]);
ReplyHeader DecodeReplyHeader(const uint8_t (&in)[kReplyHeaderSize]);
// dataSize within the request's outSize (and so within kMaxData), and 0 when
// status is not success.
bool ReplyHeaderValid(const ReplyHeader& header, uint32_t requestOutSize);

// The deadline a request sets for itself: the SRB_IO_CONTROL Timeout
// (seconds, bytes 12..15 little-endian) when input holds a whole 28-byte
// header and the value is not 0, else kDefaultTimeoutSeconds.
uint32_t RequestTimeoutSeconds(const uint8_t* input, size_t inSize);

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
// Waits without limit: for a server waiting on a client's next request.
inline constexpr Deadline kNoDeadline = Deadline::max();
Deadline DeadlineAfterSeconds(uint32_t seconds);

enum class IoStatus {
  kOk,
  kClosed,    // The peer closed the connection before the first byte.
  kTimedOut,  // The deadline passed first.
  kFailed,    // A socket error, or the peer closed part-way through.
  kBadFrame,  // A frame header breaking the limits (ReadRequest only).
};

// Both retry on EINTR and never raise SIGPIPE; they work on blocking and
// non-blocking sockets alike. A connection that returns anything but kOk is
// out of step and should be closed.
IoStatus ReadExact(int fd, void* buffer, size_t size, Deadline deadline);
// Waits for data and takes what has arrived, up to size (at least 1) bytes;
// got says how many. kClosed when the peer has closed the connection.
IoStatus ReadSome(int fd, void* buffer, size_t size, Deadline deadline, size_t& got);
// ReadExact for bytes that most likely came with those just read, such as the
// rest of a frame: takes what has arrived before it waits.
IoStatus ReadExactFollowing(int fd, void* buffer, size_t size, Deadline deadline);
IoStatus WriteAll(int fd, const void* buffer, size_t size, Deadline deadline);

// Server side. Reads one request; header.inSize bytes of input land in input.
// headerDeadline bounds the wait for the first byte (kNoDeadline for an idle
// client); once it has arrived, the rest of the frame must follow within
// bodyTime.
IoStatus ReadRequest(
    int fd, RequestHeader& header, std::vector<uint8_t>& input, Deadline headerDeadline,
    std::chrono::milliseconds bodyTime = std::chrono::seconds(kDefaultTimeoutSeconds));
// Sends one reply. A status other than success is sent with no data whatever
// size is given; size must not exceed the request's outSize (the caller's
// promise, checked: a larger size is not sent and kFailed is returned).
IoStatus WriteReply(int fd, uint32_t status, const uint8_t* data, uint32_t size,
                    uint32_t requestOutSize, Deadline deadline);

// Client side: connects a stream socket to path; -1 on failure (missing
// socket, refused connection, path too long). The descriptor is close-on-exec.
int ConnectStream(const std::string& path);

// Creates a listening Unix stream socket at path with mode 0600. Something
// already at path is removed only when it is a socket nobody is listening on;
// any other file, or a live socket, is an error. Returns the descriptor
// (close-on-exec) or -1 with error set when non-null.
int CreateListeningSocket(const std::string& path, std::string* error);

// The connected peer's uid is the effective uid of this process, or root.
bool PeerAllowed(int fd);

}  // namespace platform
