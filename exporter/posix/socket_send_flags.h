// A peer that hung up must not end the exporter with SIGPIPE.
#pragma once

#include <sys/socket.h>

namespace exporter {
constexpr int kSendFlags = MSG_NOSIGNAL;
}
