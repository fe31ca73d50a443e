// The web configuration file that Prometheus exporters share: TLS, client
// certificates, basic-auth users with bcrypt hashes, and extra answer
// headers. Read from a YAML file of which the exporter takes the block form
// (mappings by indentation, plain or quoted scalars, comments); every name
// in it must be one the exporter knows.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace exporter {

enum class ClientAuth {
  kNone,              // NoClientCert
  kRequest,           // RequestClientCert: asked for, not checked.
  kRequireAny,        // RequireAnyClientCert: required, not checked.
  kVerifyIfGiven,     // VerifyClientCertIfGiven
  kRequireAndVerify,  // RequireAndVerifyClientCert
};

enum class TlsVersion { kTls10, kTls11, kTls12, kTls13 };

struct TlsSettings {
  // Paths as given, made relative to the configuration file's folder.
  std::string certFile;
  std::string keyFile;
  ClientAuth clientAuth = ClientAuth::kNone;
  std::string clientCaFile;
  TlsVersion minVersion = TlsVersion::kTls12;
  std::optional<TlsVersion> maxVersion;
  // Where each file is named, "FILE:LINE", for messages about the file.
  std::string certFileWhere;
  std::string keyFileWhere;
  std::string clientCaFileWhere;
};

struct WebConfig {
  std::optional<TlsSettings> tls;
  // User and bcrypt hash, in the file's order.
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::string> userWhere;  // "FILE:LINE" of each user.
  // Sent with every answer.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads a web configuration's text; fileName names it in the message and
// its folder is where relative paths start. On a problem, returns
// "FILE:LINE: why" (the first problem only).
std::optional<std::string> ParseWebConfigText(const std::string& text, const std::string& fileName,
                                              WebConfig& config);
// ParseWebConfigText on a file's contents.
std::optional<std::string> ReadWebConfigFile(const std::string& fileName, WebConfig& config);

}  // namespace exporter
