// What the TLS setup and the sockets ask of the system, one implementation
// per platform (posix/, windows/): whether a file was replaced, and the words
// for a system error known only by its number.
#pragma once

#include <string>

namespace exporter {

// What a file's replacement changes: its time, its size and which file the
// name leads to. A file that cannot be read has the empty stamp.
struct FileStamp {
  long long modified = 0;
  long long size = -1;
  unsigned long long identity = 0;
  bool operator==(const FileStamp& other) const {
    return modified == other.modified && size == other.size && identity == other.identity;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

FileStamp StampOf(const std::string& path);

// The text of a system error code: errno's, or on Windows GetLastError's and
// WSAGetLastError's (OpenSSL keeps one of these for a failed system call).
std::string SystemErrorText(int code);

}  // namespace exporter
