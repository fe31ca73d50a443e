/*
 * Makes the swap through the C runtime's descriptor calls, keeping a duplicate to restore.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "ctl/stdout_silencer.h"

namespace ctl {

StdoutSilencer::StdoutSilencer() {
  std::cout.flush();
  (void)std::fflush(stdout);
  const int stdoutFd = _fileno(stdout);
  if (stdoutFd < 0) return;  // No console and no redirection: nothing to hide.
  const int nullFd = _open("NUL", _O_WRONLY);
  if (nullFd < 0) return;
  m_savedFd = _dup(stdoutFd);
  // Here _dup2 returns 0 on success, not the new descriptor.
  if (m_savedFd >= 0 && _dup2(nullFd, stdoutFd) != 0) {
    _close(m_savedFd);
    m_savedFd = -1;
  }
  _close(nullFd);
}

// The flush must precede the restore, or silenced text still buffered would reach the real output.
StdoutSilencer::~StdoutSilencer() {
  (void)std::fflush(stdout);
  if (m_savedFd < 0) return;
  _dup2(m_savedFd, _fileno(stdout));
  _close(m_savedFd);
}

}  // namespace ctl
