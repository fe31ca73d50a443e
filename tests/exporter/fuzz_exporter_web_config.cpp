// Fuzzes the web configuration file: any text is read or refused with its
// file, line and reason, and what is read keeps the promises the server
// relies on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exporter/web_config.h"

namespace {

// Aborting is what makes a broken promise count, since libFuzzer saves an input only when the
// process dies on it. Unlike assert, this also holds in a build with NDEBUG.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
// control characters. Empty text passes, so a header's value is tested for that separately.
bool OneLine(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  exporter::WebConfig config;
  const auto problem = exporter::ParseWebConfigText(text, "/etc/velkor/web.yml", config);
  if (problem) {
    const std::string prefix = "/etc/velkor/web.yml:";
    Check(problem->compare(0, prefix.size(), prefix) == 0, "a problem names the file");
    // For "/etc/velkor/web.yml:12: reason" the prefix is 20 bytes long and digits becomes 22,
    // where ": " must follow. A value equal to the prefix's length would mean no line number at
    // all.
    const size_t digits = problem->find_first_not_of("0123456789", prefix.size());
    Check(digits != std::string::npos && digits > prefix.size() &&
              problem->compare(digits, 2, ": ") == 0,
          "a problem names the line");
    Check(!config.tls && config.users.empty() && config.headers.empty(),
          "a refused file sets nothing");
    return 0;
  }
  if (config.tls) {
    Check(!config.tls->certFile.empty() && !config.tls->keyFile.empty(),
          "TLS has a certificate and a key");
    // The comparison below works both ways: a mode that verifies needs a CA file, and a CA file
    // without such a mode is just as wrong.
    const bool verifies = config.tls->clientAuth == exporter::ClientAuth::kVerifyIfGiven ||
                          config.tls->clientAuth == exporter::ClientAuth::kRequireAndVerify;
    Check(verifies == !config.tls->clientCaFile.empty(), "client CAs go with verifying");
  }
  Check(config.users.size() == config.userWhere.size(), "every user has its line");
  for (const auto& [user, hash] : config.users) {
    Check(user.find(':') == std::string::npos, "a user name holds no colon");
    Check(hash.size() == 60 && hash.compare(0, 2, "$2") == 0, "a password is a bcrypt hash");
  }
  for (const auto& [name, value] : config.headers) {
    Check(OneLine(name) && OneLine(value) && !value.empty(), "a header is one line");
  }
  return 0;
}
