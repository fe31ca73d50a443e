// Basic-auth passwords checked against bcrypt hashes, through the system's
// password hashing (exporter/password_hash.h), a match remembered.
#pragma once

#include <string>

namespace exporter {

// Whether this system can check passwords against hash at all.
bool CanCheckHash(const std::string& hash);
// Whether password hashes to hash.
bool PasswordMatches(const std::string& password, const std::string& hash);

}  // namespace exporter
