// Where discovery writes its trace line, one per adapter it finds. The window's
// log follows it on standard output; velkorctl's own output must not carry it,
// so each program picks the sink for its ControllerApi.
#pragma once

#include <string_view>

namespace driver::trace {

using Sink = void (*)(std::string_view line);

// Writes the line to the C library's standard output and flushes it, so a log
// reader sees each line as it happens.
void ToStandardOutput(std::string_view line);
// Drops the line.
void Discard(std::string_view line);

}  // namespace driver::trace
