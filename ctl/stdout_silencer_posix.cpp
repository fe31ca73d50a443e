/*
 * Silences standard output by swapping descriptor 1, keeping a duplicate for the way back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "ctl/stdout_silencer.h"

namespace ctl {

StdoutSilencer::StdoutSilencer() {
  // Text buffered before the swap belongs to the real output and must leave first.
  std::cout.flush();
  (void)std::fflush(stdout);
  const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nullFd < 0) return;
  m_savedFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (m_savedFd >= 0 && ::dup2(nullFd, STDOUT_FILENO) < 0) {
    ::close(m_savedFd);
    m_savedFd = -1;
  }
  ::close(nullFd);
}

// Flushing before the restore sends text buffered meanwhile to the null device.
StdoutSilencer::~StdoutSilencer() {
  (void)std::fflush(stdout);
  if (m_savedFd < 0) return;
  ::dup2(m_savedFd, STDOUT_FILENO);
  ::close(m_savedFd);
}

}  // namespace ctl
