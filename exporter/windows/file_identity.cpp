/*
 * Takes a stamp of a file (write time, size and file index) that can be compared with a later one
 * to notice a change, and turns Windows error codes into text.
 */
#include "exporter/file_identity.h"

#include <windows.h>

namespace exporter {

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  if (path.empty()) {
    return stamp;
  }
  // Opened for its attributes only, sharing everything, so a writer or a
  // replacement at the same moment is never held up.
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return stamp;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) != 0) {
    // Each half is widened before the shift, as a DWORD has only 32 bits. If the query fails, the
    // stamp stays as constructed, just as for a file that does not open.
    stamp.modified = static_cast<long long>(
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32U) |
        info.ftLastWriteTime.dwLowDateTime);
    stamp.size = static_cast<long long>(
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow);
    stamp.identity =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
  }
  CloseHandle(file);
  return stamp;
}

std::string SystemErrorText(int code) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  // FormatMessageA returns 0 on failure, which leaves result empty and leads to the "system error"
  // text with the number. Otherwise "Access is denied.\r\n" becomes "Access is denied".
  std::string result(text, length);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result.empty() ? "system error " + std::to_string(code) : result;
}

}  // namespace exporter
