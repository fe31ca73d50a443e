// libxcrypt, which knows bcrypt and the system's other methods.
#include "exporter/password_hash.h"

#include <crypt.h>

#include <memory>

namespace exporter {

std::string HashedPassword(const std::string& password, const std::string& hash) {
  // crypt_data is large (~32 KB): on the heap, one per call, for threads.
  const auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  return result == nullptr || result[0] == '*' ? std::string() : std::string(result);
}

}  // namespace exporter
