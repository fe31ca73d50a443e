/*
 * Two interchangeable trace sinks; the writing one goes by length, so lines need no terminator.
 */
#include "driver/trace.h"

#include <cstdio>

namespace driver::trace {

void ToStandardOutput(std::string_view line) {
  static_cast<void>(std::fwrite(line.data(), 1, line.size(), stdout));
  static_cast<void>(std::fflush(stdout));
}

void Discard(std::string_view /*line*/) {}

}  // namespace driver::trace
