// The web configuration: a whole file read into what the server uses, and
// each kind of mistake stopped with its file, line and reason.
#include "exporter/web_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using exporter::ClientAuth;
using exporter::TlsVersion;
using exporter::WebConfig;

// A bcrypt string in the form the parser wants: $2y$, a two-digit cost, $ and 53 more characters.
// The cost of 04 is the lowest bcrypt allows; the same string with 03 is refused in
// EachMistakeNamesItsLine.
constexpr const char* kHash = "$2y$04$abcdefghijklmnopqrstuuLZYjhNQAOdpbzt4WxWlUHjv1wsyH5DG";

TEST(WebConfigTest, ReadsEverySetting) {
  // The # after server.crt starts a comment because it stands outside quotes after spaces; the one
  // in 'ops#1' belongs to the name. The first piece is made a std::string because + cannot join
  // two character pointers.
  const std::string text = std::string("\xEF\xBB\xBF---\r\n") +
                           "# The fleet's setup.\n"
                           "tls_server_config:\n"
                           "  cert_file: server.crt   # beside this file\n"
                           "  key_file: '/etc/velkor/server key.pem'\n"
                           "  client_auth_type: \"RequireAndVerifyClientCert\"\n"
                           "  client_ca_file: ca/clients.pem\n"
                           "  min_version: TLS13\n"
                           "\n"
                           "basic_auth_users:\n"
                           "    prometheus: " +
                           kHash +
                           "\n"
                           "    'ops#1': \"" +
                           kHash +
                           "\"\n"
                           "http_server_config:\n"
                           "  headers:\n"
                           "    strict-transport-security: max-age=31536000; includeSubDomains\n"
                           "    X-Frame-Options: deny\n";
  WebConfig config;
  const auto problem = exporter::ParseWebConfigText(text, "/etc/velkor/web.yml", config);
  // The streamed *problem is evaluated only when the assertion fails, which is when there is a
  // problem to read.
  ASSERT_FALSE(problem) << *problem;
  ASSERT_TRUE(config.tls);
  // A relative path is taken from the folder of the configuration file, so server.crt becomes
  // /etc/velkor/server.crt. The absolute key_file stays as written.
  EXPECT_EQ(config.tls->certFile, "/etc/velkor/server.crt");
  EXPECT_EQ(config.tls->keyFile, "/etc/velkor/server key.pem");
  EXPECT_EQ(config.tls->keyFileWhere, "/etc/velkor/web.yml:5");
  EXPECT_EQ(config.tls->clientAuth, ClientAuth::kRequireAndVerify);
  EXPECT_EQ(config.tls->clientCaFile, "/etc/velkor/ca/clients.pem");
  EXPECT_EQ(config.tls->minVersion, TlsVersion::kTls13);
  // Users keep the order of the file. userWhere runs parallel to users, so the entry at an index
  // gives the file and line of the user at the same index.
  EXPECT_EQ(config.users, (std::vector<std::pair<std::string, std::string>>{{"prometheus", kHash},
                                                                            {"ops#1", kHash}}));
  EXPECT_EQ(config.userWhere,
            (std::vector<std::string>{"/etc/velkor/web.yml:11", "/etc/velkor/web.yml:12"}));
  // Header names are matched without regard to case and stored in their usual spelling, as the
  // lower-case strict-transport-security shows. The semicolon and the space in its value are kept.
  EXPECT_EQ(config.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
                {"X-Frame-Options", "deny"}}));
}

// An empty file is valid and turns nothing on. A section that is {} or has nothing under it counts
// as not given, so a bare tls_server_config: leaves tls unset and does not ask for cert_file and
// key_file.
TEST(WebConfigTest, EmptyAndPartialFiles) {
  const struct {
    const char* text;
    bool tls;
    size_t users;
  } kCases[] = {
      {"", false, 0},
      {"# nothing yet\n", false, 0},
      {"basic_auth_users: {}\ntls_server_config:\n", false, 0},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n", true, 0},
  };
  for (const auto& c : kCases) {
    WebConfig config;
    const auto problem = exporter::ParseWebConfigText(c.text, "w.yml", config);
    ASSERT_FALSE(problem) << c.text << ": " << *problem;
    EXPECT_EQ(config.tls.has_value(), c.tls) << c.text;
    EXPECT_EQ(config.users.size(), c.users) << c.text;
  }
  WebConfig config;
  ASSERT_FALSE(exporter::ParseWebConfigText("tls_server_config:\n  cert_file: a\n  key_file: b\n",
                                            "w.yml", config));
  EXPECT_EQ(config.tls->certFile, "a");  // No folder: as given.
  // With only the two required files named, the minimum is TLS 1.2 and no client certificate is
  // asked for.
  EXPECT_EQ(config.tls->minVersion, TlsVersion::kTls12);
  EXPECT_EQ(config.tls->clientAuth, ClientAuth::kNone);
}

// levels mappings, each one space deeper than the last.
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    // Line n gets n - 1 spaces, so Nested(3) is "a:", " a:" and "  a:", each the parent of the
    // next.
    text += std::string(static_cast<size_t>(i), ' ') + "a:\n";
  }
  return text;
}

TEST(WebConfigTest, EachMistakeNamesItsLine) {
  const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
  const struct {
    std::string text;
    std::string message;
  } kCases[] = {
      {"tls_server_config:\n  cert_file: c\n  kye_file: k\n",
       "w.yml:3: unknown setting tls_server_config.kye_file"},
      {"basic_auth_user:\n", "w.yml:1: unknown setting basic_auth_user"},
      {tls + "  cipher_suites:\n    - TLS_AES_128_GCM_SHA256\n",
       "w.yml:4: tls_server_config.cipher_suites is not supported by velkor-exporter"},
      {"tls_server_config:\n  cert_file: c\n",
       "w.yml:1: tls_server_config needs both cert_file "
       "and key_file"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "w.yml:4: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
      {tls + "  client_auth_type: Required\n",
       "w.yml:4: client_auth_type must be NoClientCert, RequestClientCert, RequireAnyClientCert, "
       "VerifyClientCertIfGiven or RequireAndVerifyClientCert, not \"Required\""},
      {tls + "  client_ca_file: ca\n",
       "w.yml:4: client_ca_file is used only with client_auth_type VerifyClientCertIfGiven or "
       "RequireAndVerifyClientCert"},
      {tls + "  min_version: TLS1.2\n",
       "w.yml:4: min_version must be TLS10, TLS11, TLS12 or TLS13, not \"TLS1.2\""},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "w.yml:5: max_version is below min_version"},
      {"basic_auth_users:\n  alice: s3cret\n",
       "w.yml:2: the password of alice must be a bcrypt hash ($2y$10$ and 53 more characters)"},
      {"basic_auth_users:\n  alice: $2y$03$abcdefghijklmnopqrstuuLZYjhNQAOdpbzt4WxWlUHjv1wsyH5DG\n",
       "w.yml:2: the password of alice must be a bcrypt hash ($2y$10$ and 53 more characters)"},
      {"basic_auth_users:\n  'a:b': x\n", "w.yml:2: a user name cannot hold a colon"},
      {"basic_auth_users:\n  - alice\n",
       "w.yml:1: basic_auth_users needs NAME: VALUE lines under it"},
      {"http_server_config:\n  headers:\n    Content-Type: text/html\n",
       "w.yml:3: the header Content-Type cannot be set; these can: Strict-Transport-Security, "
       "X-Frame-Options, X-Content-Type-Options, X-XSS-Protection, Content-Security-Policy"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: \"deny\\nX: y\"\n",
       "w.yml:3: the header X-Frame-Options needs a one-line value"},
      {"http_server_config:\n  http2: false\n",
       "w.yml:2: http_server_config.http2 is not supported by velkor-exporter"},
      // The file's form.
      {"tls_server_config:\n\tcert_file: c\n",
       "w.yml:2: a tab in the indentation (YAML indents with spaces)"},
      {"tls_server_config:\n  cert_file: c\n   key_file: k\n",
       "w.yml:3: unexpected indentation under a value"},
      {"tls_server_config:\n    cert_file: c\n  key_file: k\n", "w.yml:3: unexpected indentation"},
      {"  tls_server_config:\n", "w.yml:1: the first setting is indented"},
      {"tls_server_config\n", "w.yml:1: expected NAME: VALUE, not \"tls_server_config\""},
      {tls + "  cert_file: d\n", "w.yml:4: cert_file is given twice (first on line 2)"},
      {"tls_server_config:\n  cert_file: 'c\n", "w.yml:2: a quoted value has no closing quote"},
      {"tls_server_config:\n  cert_file: 'c' d\n", "w.yml:2: text after a quoted value"},
      {"tls_server_config: {cert_file: c}\n",
       "w.yml:1: the flow form ({...}, [...]) is not taken here, except {} and []"},
      {"tls_server_config: &a\n",
       "w.yml:1: YAML's & (anchors, aliases, tags, block scalars) is not taken here"},
      {"tls_server_config: x\n", "w.yml:1: tls_server_config needs NAME: VALUE lines under it"},
      {"- a\n", "w.yml:1: expected NAME: VALUE lines"},
      {"a: \"\\q\"\n", "w.yml:1: the escape \\q is not taken here"},
      {"a: b\x01\n", "w.yml:1: a control character"},
      {Nested(40), "w.yml:17: nested more than 16 levels deep"},
      {Nested(16), "w.yml:1: unknown setting a"},
  };
  for (const auto& c : kCases) {
    WebConfig config;
    const auto problem = exporter::ParseWebConfigText(c.text, "w.yml", config);
    ASSERT_TRUE(problem) << c.text;
    // The whole message is compared, so a change of wording in the parser has to be made here as
    // well.
    EXPECT_EQ(*problem, c.message) << c.text;
    // A failed parse must not leave TLS settings behind, even in rows where cert_file and key_file
    // were both read before the mistake.
    EXPECT_FALSE(config.tls) << c.text;
  }
}

TEST(WebConfigTest, AMissingFileIsNamed) {
  WebConfig config;
  const auto problem = exporter::ReadWebConfigFile("/nonexistent/web.yml", config);
  ASSERT_TRUE(problem);
  // Here the problem is the message text itself, without the message and inFile fields that the
  // settings parser returns.
  EXPECT_NE(problem->find("/nonexistent/web.yml"), std::string::npos) << *problem;
}

}  // namespace
