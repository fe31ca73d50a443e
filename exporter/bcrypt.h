// bcrypt password hashes ($2a$, $2b$, $2x$ and $2y$), computed here, for
// systems whose own password hashing library has no bcrypt (Windows). The
// results are those of libxcrypt, byte for byte, including how each variant
// treats passwords longer than 72 bytes and bytes above 0x7f.
#pragma once

#include <string>

namespace exporter {

// The hash of password (up to its first NUL, as crypt(3) reads it) with the
// variant, cost and salt of setting (a whole hash or its first 29
// characters), or "" when setting is no bcrypt setting this can compute:
// an unknown variant, a cost outside 4..31, a salt that is not 22
// characters of bcrypt's base64, or a password of 512 bytes or more.
std::string BcryptHash(const std::string& password, const std::string& setting);

}  // namespace exporter
