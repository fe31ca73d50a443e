// Discovery writes its trace line to the C library's standard output, which is
// the right place for the window's log but would corrupt the command line's
// text and JSON. While a StdoutSilencer lives, file descriptor 1 points at the
// null device; the destructor puts the real standard output back.
#pragma once

namespace ctl {

class StdoutSilencer {
 public:
  StdoutSilencer();
  ~StdoutSilencer();
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;

 private:
  int m_savedFd = -1;  // -1 when standard output could not be redirected.
};

}  // namespace ctl
