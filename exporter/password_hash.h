// The system's password hashing, one implementation per platform (posix/,
// windows/), under the remembered-password cache of exporter/password.cpp.
#pragma once

#include <string>

namespace exporter {

// password hashed with the method, cost and salt of hash, or "" when the
// system has no such method or hash is no valid setting for it.
std::string HashedPassword(const std::string& password, const std::string& hash);

}  // namespace exporter
