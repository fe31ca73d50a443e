#include "exporter/file_identity.h"

#include <sys/stat.h>

#include "platform/posix/errno_text.h"

namespace exporter {

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    stamp.modified =
        static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    stamp.size = static_cast<long long>(status.st_size);
    stamp.identity = static_cast<unsigned long long>(status.st_ino);
  }
  return stamp;
}

std::string SystemErrorText(int code) { return platform::ErrnoText(code); }

}  // namespace exporter
