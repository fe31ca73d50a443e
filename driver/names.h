// Reading the fixed-size name fields of driver replies (debug flag and module
// names, device models). The driver is outside the tool, so a field may arrive
// without a terminating NUL; its text then runs to the field's end and never
// beyond it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace driver {

// The text of a name field of fieldSize bytes: up to its first NUL, or the
// whole field when none ends it.
inline std::string_view BoundedName(const char* field, size_t fieldSize) {
  const void* end = std::memchr(field, '\0', fieldSize);
  const size_t length =
      end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : fieldSize;
  return {field, length};
}

template <size_t N>
std::string_view BoundedName(const char (&field)[N]) {
  return BoundedName(field, N);
}

}  // namespace driver
