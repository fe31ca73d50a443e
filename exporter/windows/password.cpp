#include "exporter/password.h"

namespace exporter {

// The Windows build has no bcrypt library yet: a web configuration with
// users is refused at start (exporter/run.cpp), never served unchecked.
bool CanCheckHash(const std::string& /*hash*/) { return false; }

bool PasswordMatches(const std::string& /*password*/, const std::string& /*hash*/) { return false; }

}  // namespace exporter
