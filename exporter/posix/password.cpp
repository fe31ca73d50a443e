#include "exporter/password.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace exporter {

namespace {

// crypt_rn's answer for password and hash, or "" when it has none.
std::string Hashed(const std::string& password, const std::string& hash) {
  // crypt_data is large (~32 KB): on the heap, one per call, for threads.
  const auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  return result == nullptr || result[0] == '*' ? std::string() : std::string(result);
}

}  // namespace

bool CanCheckHash(const std::string& hash) { return !Hashed("", hash).empty(); }

bool PasswordMatches(const std::string& password, const std::string& hash) {
  const std::string hashed = Hashed(password, hash);
  if (hashed.size() != hash.size() || hashed.empty()) {
    return false;
  }
  // Compared in full whatever differs, so the time says nothing.
  unsigned char differs = 0;
  for (size_t i = 0; i < hash.size(); ++i) {
    differs |= static_cast<unsigned char>(hashed[i] ^ hash[i]);
  }
  return differs == 0;
}

}  // namespace exporter
