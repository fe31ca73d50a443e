#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace platform {

// The programs never change their effective user, and every device call and
// every accepted connection asks for it, so it is asked of the system once.
inline uid_t EffectiveUid() {
  static const uid_t s_euid = geteuid();
  return s_euid;
}

}  // namespace platform
