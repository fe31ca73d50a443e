// Windows has no crypt(3): bcrypt, the one method web configurations use, is
// computed here (exporter/bcrypt.h).
#include "exporter/password_hash.h"

#include "exporter/bcrypt.h"

namespace exporter {

std::string HashedPassword(const std::string& password, const std::string& hash) {
  return BcryptHash(password, hash);
}

}  // namespace exporter
