// The remembered-password cache over the system's hashing
// (exporter/password_hash.h); digests and comparisons from OpenSSL.
#include "exporter/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <map>
#include <mutex>

#include "exporter/password_hash.h"

namespace exporter {

namespace {

using Digest = std::array<unsigned char, 32>;

// A bcrypt check costs about 50 ms of CPU and a scraper sends the same
// password at every scrape, so a password that matched is remembered, by
// hash, as a digest keyed with this process's own random key, never in the
// clear. A wrong password is never remembered and always costs the check.
class Verified {
 public:
  Verified() : m_keyed(RAND_bytes(m_key.data(), static_cast<int>(m_key.size())) == 1) {}

  bool Holds(const std::string& hash, const std::string& password) {
    Digest digest{};
    if (!Of(password, digest)) {
      return false;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_digests.find(hash);
    return found != m_digests.end() &&
           CRYPTO_memcmp(found->second.data(), digest.data(), digest.size()) == 0;
  }

  void Remember(const std::string& hash, const std::string& password) {
    Digest digest{};
    if (Of(password, digest)) {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_digests[hash] = digest;  // One a user: the hash names it.
    }
  }

 private:
  bool Of(const std::string& password, Digest& digest) const {
    unsigned int length = 0;
    return m_keyed &&
           HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()),
                reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                digest.data(), &length) != nullptr &&
           length == digest.size();
  }

  Digest m_key{};
  bool m_keyed;
  std::mutex m_mutex;
  std::map<std::string, Digest> m_digests;
};

Verified& VerifiedPasswords() {
  static Verified verified;
  return verified;
}

}  // namespace

bool CanCheckHash(const std::string& hash) { return !HashedPassword("", hash).empty(); }

bool PasswordMatches(const std::string& password, const std::string& hash) {
  if (VerifiedPasswords().Holds(hash, password)) {
    return true;
  }
  const std::string hashed = HashedPassword(password, hash);
  if (hashed.size() != hash.size() || hashed.empty()) {
    return false;
  }
  // Compared in full whatever differs, so the time says nothing.
  if (CRYPTO_memcmp(hashed.data(), hash.data(), hash.size()) != 0) {
    return false;
  }
  VerifiedPasswords().Remember(hash, password);
  return true;
}

}  // namespace exporter
