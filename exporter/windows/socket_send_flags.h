// Winsock reports a peer that hung up as a failed send; no flag is needed.
#pragma once

namespace exporter {
constexpr int kSendFlags = 0;
}
