/*
 * Turns the YAML text of a web configuration into a WebConfig, or into one message naming the line
 * of the first problem. SplitLines cuts the text into numbered lines without comments, Parser
 * builds a tree of Node from them by indentation, and the Read functions walk that tree through
 * ForEachEntry, checking values as they copy them. Line numbers travel with lines, nodes and
 * settings, so a late check can still point at its line. A problem in any of these stages is
 * thrown as ParseError, which ParseWebConfigText turns into the returned text.
 */
#include "exporter/web_config.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace exporter {

namespace {

// One YAML node of the block form: a scalar, a mapping or a list.
struct Node {
  enum class Kind { kScalar, kMap, kList };
  Kind kind = Kind::kScalar;
  int line = 0;
  bool null = false;  // An empty value, ~ or null.
  std::string scalar;
  std::vector<std::pair<std::string, Node>> entries;  // kMap, in the file's order.
  // Runs parallel to entries: keyLines[i] is the line of the name in entries[i]. The line of a
  // nested block's own node is where the block starts, which is further down.
  std::vector<int> keyLines;
  std::vector<Node> items;  // kList
};

struct Line {
  int number = 0;
  size_t indent = 0;
  std::string content;  // Without indentation, comment and trailing spaces.
};

// Nesting deeper than this is refused: the file needs three levels, and
// the reading recurses once a level.
constexpr int kMaxDepth = 16;

struct ParseError {
  int line;
  std::string why;
};

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : TrimRight(text.substr(first));
}

// The line without a comment: a # at its start or after a space, outside
// quotes.
std::string WithoutComment(const std::string& text) {
  // Holds the quote character inside a quoted part and 0 outside. In "a #b" # c the first # is
  // passed over and the cut comes at the second.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // Skips the character after a backslash; otherwise the \" in "a\" #b" would close the quote
      // and the # would start a comment.
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"') {
      // A quote opens a quoted scalar only where one can start.
      if (i == 0 || text[i - 1] == ' ' || text[i - 1] == ':' || text[i - 1] == '-') {
        quote = c;
      }
    } else if (c == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
      return text.substr(0, i);
    }
  }
  return text;
}

// A scalar as written: plain, 'single' or "double" quoted.
// Long by design: a YAML scalar's forms (plain, single- and double-quoted with escapes, null) in
// one pass, each with its own error.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string Scalar(const std::string& text, int line, bool& null) {
  null = false;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    null = true;
    return {};
  }
  const char first = text.front();
  if (first == '\'' || first == '"') {
    std::string value;
    size_t i = 1;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (first == '\'' && c == '\'') {
        // Two single quotes stand for one, so 'it''s' gives it's. The extra step over the second
        // keeps it from ending the value.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          value.push_back('\'');
          ++i;
          continue;
        }
        break;
      }
      if (first == '"' && c == '"') {
        break;
      }
      if (first == '"' && c == '\\') {
        // A backslash as the last character leaves i at the size, so this ends in the
        // missing-quote error below and does not read past the end.
        if (++i == text.size()) {
          break;
        }
        static const std::map<char, char> kEscapes = {{'\\', '\\'}, {'"', '"'},  {'/', '/'},
                                                      {'n', '\n'},  {'t', '\t'}, {' ', ' '}};
        const auto escape = kEscapes.find(text[i]);
        if (escape == kEscapes.end()) {
          throw ParseError{line, std::string("the escape \\") + text[i] + " is not taken here"};
        }
        value.push_back(escape->second);
        continue;
      }
      value.push_back(c);
    }
    if (i >= text.size()) {
      throw ParseError{line, "a quoted value has no closing quote"};
    }
    if (i + 1 != text.size()) {
      throw ParseError{line, "text after a quoted value"};
    }
    return value;
  }
  if (std::string("&*!|>%@`").find(first) != std::string::npos) {
    throw ParseError{line, std::string("YAML's ") + first +
                               " (anchors, aliases, tags, block scalars) is not taken here"};
  }
  if (first == '{' || first == '[') {
    throw ParseError{line, "the flow form ({...}, [...]) is not taken here, except {} and []"};
  }
  return text;
}

// Recursive descent over the lines with a single cursor, m_at, that only moves forward. Map and
// List take the lines at exactly their own indentation and leave a shallower one to their caller,
// so indentation alone closes a block. One object reads one document, as nothing sets the cursor
// back.
class Parser {
 public:
  explicit Parser(std::vector<Line> lines) : m_lines(std::move(lines)) {}

  Node Document() {
    Node root;
    root.kind = Node::Kind::kMap;
    root.line = m_lines.empty() ? 1 : m_lines.front().number;
    if (m_lines.empty()) {
      return root;
    }
    if (m_lines.front().indent != 0) {
      throw ParseError{m_lines.front().number, "the first setting is indented"};
    }
    root = Value(0, root.line);
    if (root.kind != Node::Kind::kMap) {
      throw ParseError{root.line, "expected NAME: VALUE lines"};
    }
    // At the root, Map stops early at a list item in column zero where a name is due, such as - b
    // after a: 1.
    if (m_at < m_lines.size()) {
      throw ParseError{m_lines[m_at].number, "the indentation matches no setting above"};
    }
    return root;
  }

 private:
  static bool IsItem(const std::string& content) {
    return content == "-" || content.compare(0, 2, "- ") == 0;
  }

  // The block that starts at the next line, indented at least minIndent.
  // Map, List and Inline call each other once a level, at most kMaxDepth.
  Node Value(size_t minIndent, int line) {  // NOLINT(misc-no-recursion)
    // Also guards Map and List, which read m_lines[m_at] without a check of their own. A line that
    // is not deep enough belongs to a block further out, so the value is null and the cursor stays
    // put.
    if (m_at == m_lines.size() || m_lines[m_at].indent < minIndent) {
      Node null;
      null.line = line;
      null.null = true;
      return null;
    }
    return IsItem(m_lines[m_at].content) ? List(m_lines[m_at].indent) : Map(m_lines[m_at].indent);
  }

  Node Map(size_t indent) {  // NOLINT(misc-no-recursion)
    const Deeper deeper(m_depth, m_lines[m_at].number);
    Node node;
    node.kind = Node::Kind::kMap;
    node.line = m_lines[m_at].number;
    while (m_at < m_lines.size() && m_lines[m_at].indent == indent &&
           !IsItem(m_lines[m_at].content)) {
      const Line& line = m_lines[m_at++];
      std::string key;
      std::string rest;
      SplitKey(line, key, rest);
      // Names are compared after their quotes are removed, so a and "a" count as the same. This
      // runs before the value is read, so a repeated name is reported even when its value is
      // broken too.
      for (size_t i = 0; i < node.entries.size(); ++i) {
        if (node.entries[i].first == key) {
          throw ParseError{line.number, key + " is given twice (first on line " +
                                            std::to_string(node.keyLines[i]) + ')'};
        }
      }
      node.entries.emplace_back(key, Inline(rest, line.number, indent));
      node.keyLines.push_back(line.number);
    }
    // Reached for lines indented by 0, 4 and then 2: the inner mapping at 4 stops at the third
    // line, and the outer one at 0 finds it deeper than itself.
    if (m_at < m_lines.size() && m_lines[m_at].indent > indent) {
      throw ParseError{m_lines[m_at].number, "unexpected indentation"};
    }
    return node;
  }

  // No setting read in this file takes a list. One is parsed all the same, so a list under a name
  // such as cipher_suites gets as far as Unknown and its message about that setting.
  Node List(size_t indent) {  // NOLINT(misc-no-recursion)
    const Deeper deeper(m_depth, m_lines[m_at].number);
    Node node;
    node.kind = Node::Kind::kList;
    node.line = m_lines[m_at].number;
    while (m_at < m_lines.size() && m_lines[m_at].indent == indent &&
           IsItem(m_lines[m_at].content)) {
      const Line& line = m_lines[m_at++];
      const std::string rest = Trim(line.content.substr(1));
      if (rest.find(": ") != std::string::npos || (!rest.empty() && rest.back() == ':')) {
        throw ParseError{line.number, "a list of mappings is not taken here"};
      }
      // With indent alone, Inline would take the next item after a lone dash for a list nested
      // inside it; indent + 1 rules that out.
      node.items.push_back(Inline(rest, line.number, indent + 1));
    }
    if (m_at < m_lines.size() && m_lines[m_at].indent > indent) {
      throw ParseError{m_lines[m_at].number, "unexpected indentation"};
    }
    return node;
  }

  // The value after "NAME:" on the same line, or the block below it.
  Node Inline(const std::string& rest, int line, size_t indent) {  // NOLINT(misc-no-recursion)
    if (rest.empty()) {
      // A list may sit at its key's own indentation.
      const bool listBelow =
          m_at < m_lines.size() && m_lines[m_at].indent == indent && IsItem(m_lines[m_at].content);
      return listBelow ? List(indent) : Value(indent + 1, line);
    }
    Node node;
    node.line = line;
    // Neither form sets null, which matters for a section: tls_server_config: {} is read and fails
    // for its missing cert_file, while tls_server_config: with nothing after it is skipped.
    if (rest == "{}") {
      node.kind = Node::Kind::kMap;
    } else if (rest == "[]") {
      node.kind = Node::Kind::kList;
    } else {
      node.scalar = Scalar(rest, line, node.null);
    }
    if (m_at < m_lines.size() && m_lines[m_at].indent > indent) {
      throw ParseError{m_lines[m_at].number, "unexpected indentation under a value"};
    }
    return node;
  }

  static void SplitKey(const Line& line, std::string& key, std::string& rest) {
    const std::string& content = line.content;
    size_t colon = std::string::npos;
    // In a quoted name the colon must directly follow the closing quote, so "a: b": c has the name
    // a: b. Calling front() relies on SplitLines dropping lines without content.
    if (content.front() == '\'' || content.front() == '"') {
      const size_t close = content.find(content.front(), 1);
      if (close != std::string::npos && close + 1 < content.size() && content[close + 1] == ':') {
        colon = close + 1;
      }
    } else {
      for (size_t i = 0; i < content.size(); ++i) {
        // A colon counts only at the end or before a space: in a:b: c the name is a:b, and a:b
        // alone is refused.
        if (content[i] == ':' && (i + 1 == content.size() || content[i + 1] == ' ')) {
          colon = i;
          break;
        }
      }
    }
    if (colon == std::string::npos || colon == 0) {
      throw ParseError{line.number, "expected NAME: VALUE, not \"" + content + '"'};
    }
    bool null = false;
    key = Scalar(TrimRight(content.substr(0, colon)), line.number, null);
    if (null) {
      throw ParseError{line.number, "a setting has no name"};
    }
    rest = Trim(content.substr(colon + 1));
  }

  // One level of nesting while it lives.
  class Deeper {
   public:
    // Holds a reference to the parser's counter, so it has to be a named local in Map and List: a
    // temporary would give the level back at once. The sixteenth nested block is still read, the
    // seventeenth throws. Leaving a block by an exception gives its level back too.
    Deeper(int& depth, int line) : m_depth(depth) {
      if (++m_depth > kMaxDepth) {
        throw ParseError{line, "nested more than " + std::to_string(kMaxDepth) + " levels deep"};
      }
    }
    ~Deeper() { --m_depth; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    int& m_depth;
  };

  std::vector<Line> m_lines;
  size_t m_at = 0;
  int m_depth = 0;
};

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    // getline leaves the \r of a CRLF file in place, and the control character test below would
    // refuse the line for it.
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
    }
    const size_t indent = raw.find_first_not_of(' ');
    if (indent == std::string::npos) {
      continue;
    }
    if (raw[indent] == '\t') {
      throw ParseError{number, "a tab in the indentation (YAML indents with spaces)"};
    }
    if (std::any_of(raw.begin(), raw.end(), [](char c) {
          // The cast is needed where char is signed: UTF-8 bytes from 0x80 up would be negative
          // there and fall below 0x20. The test sees the whole line, comment included.
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f';
        })) {
      throw ParseError{number, "a control character"};
    }
    std::string content = TrimRight(WithoutComment(raw.substr(indent)));
    if (content.empty()) {
      continue;
    }
    if (indent == 0 && (content == "---" || content == "...")) {
      // A --- before the first setting opens the document and is passed over. One after a setting
      // ends the reading, as ... does in either place.
      if (content == "..." || !lines.empty()) {
        break;  // One document only; what follows its end is not read.
      }
      continue;
    }
    lines.push_back({number, indent, std::move(content)});
  }
  return lines;
}

// Where a setting's value is read: its node, and its name for messages.
struct Setting {
  // Refers into the parsed tree, so a Setting, and the string ScalarOf returns from it, are good
  // only while the root node lives. The Read functions copy what they keep.
  const std::string& name;
  const Node& node;
  int line;
};

[[noreturn]] void Fail(int line, const std::string& why) { throw ParseError{line, why}; }

const std::string& ScalarOf(const Setting& setting) {
  if (setting.node.kind != Node::Kind::kScalar) {
    Fail(setting.line, setting.name + " needs a single value");
  }
  return setting.node.scalar;
}

template <typename Handler>
void ForEachEntry(const Setting& parent, Handler&& handle) {
  if (parent.node.null) {
    return;
  }
  if (parent.node.kind != Node::Kind::kMap) {
    Fail(parent.line, parent.name + " needs NAME: VALUE lines under it");
  }
  for (size_t i = 0; i < parent.node.entries.size(); ++i) {
    handle(Setting{parent.node.entries[i].first, parent.node.entries[i].second,
                   parent.node.keyLines[i]});
  }
}

// parent is a prefix with its dot, or "" at the top level. One list serves every level, so http2
// under http_server_config gives "http_server_config.http2 is not supported by velkor-exporter",
// and a name outside the list is called unknown.
[[noreturn]] void Unknown(const Setting& setting, const std::string& parent) {
  static const char* const kNotTaken[] = {"cert",
                                          "key",
                                          "client_ca",
                                          "cipher_suites",
                                          "curve_preferences",
                                          "prefer_server_cipher_suites",
                                          "client_allowed_sans",
                                          "http2",
                                          "rate_limit"};
  for (const char* name : kNotTaken) {
    if (setting.name == name) {
      Fail(setting.line, parent + setting.name + " is not supported by velkor-exporter");
    }
  }
  Fail(setting.line, "unknown setting " + parent + setting.name);
}

TlsVersion Version(const Setting& setting) {
  static const std::pair<const char*, TlsVersion> kVersions[] = {{"TLS10", TlsVersion::kTls10},
                                                                 {"TLS11", TlsVersion::kTls11},
                                                                 {"TLS12", TlsVersion::kTls12},
                                                                 {"TLS13", TlsVersion::kTls13}};
  const std::string& text = ScalarOf(setting);
  for (const auto& [name, version] : kVersions) {
    if (text == name) {
      return version;
    }
  }
  Fail(setting.line, setting.name + " must be TLS10, TLS11, TLS12 or TLS13, not \"" + text + '"');
}

std::string PathSetting(const Setting& setting, const std::filesystem::path& folder) {
  const std::string& text = ScalarOf(setting);
  // A null value leaves the path empty, which ReadTls treats as not set. Joined to the folder it
  // would no longer be empty.
  if (setting.node.null) {
    return {};
  }
  const std::filesystem::path path(text);
  // On a POSIX system, with the configuration in /etc/web/web.yml, tls/a.pem becomes
  // /etc/web/tls/a.pem and /srv/a.pem stays as it is. A bare file name has an empty folder, so a
  // relative path then starts at the working directory.
  return path.is_absolute() || folder.empty() ? text : (folder / path).string();
}

TlsSettings ReadTls(const Setting& section, const std::filesystem::path& folder,
                    const std::string& fileName) {
  const auto where = [&fileName](int line) { return fileName + ':' + std::to_string(line); };
  TlsSettings tls;
  // These lines are kept for the checks after the loop. Those compare two settings, which may come
  // in either order, so they have to wait until the whole section is read.
  int caLine = 0;
  int authLine = section.line;
  std::string authName = "NoClientCert";
  int maxLine = 0;
  ForEachEntry(section, [&](const Setting& setting) {
    if (setting.name == "cert_file") {
      tls.certFile = PathSetting(setting, folder);
      tls.certFileWhere = where(setting.line);
    } else if (setting.name == "key_file") {
      tls.keyFile = PathSetting(setting, folder);
      tls.keyFileWhere = where(setting.line);
    } else if (setting.name == "client_ca_file") {
      tls.clientCaFile = PathSetting(setting, folder);
      tls.clientCaFileWhere = where(setting.line);
      caLine = setting.line;
    } else if (setting.name == "client_auth_type") {
      static const std::pair<const char*, ClientAuth> kTypes[] = {
          {"NoClientCert", ClientAuth::kNone},
          {"RequestClientCert", ClientAuth::kRequest},
          {"RequireAnyClientCert", ClientAuth::kRequireAny},
          {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
          {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify}};
      const std::string& text = ScalarOf(setting);
      const auto* found = std::find_if(std::begin(kTypes), std::end(kTypes),
                                       [&text](const auto& type) { return text == type.first; });
      if (found == std::end(kTypes)) {
        Fail(setting.line,
             "client_auth_type must be NoClientCert, RequestClientCert, RequireAnyClientCert, "
             "VerifyClientCertIfGiven or RequireAndVerifyClientCert, not \"" +
                 text + '"');
      }
      tls.clientAuth = found->second;
      authName = found->first;
      authLine = setting.line;
    } else if (setting.name == "min_version") {
      tls.minVersion = Version(setting);
    } else if (setting.name == "max_version") {
      tls.maxVersion = Version(setting);
      maxLine = setting.line;
    } else {
      Unknown(setting, "tls_server_config.");
    }
  });
  if (tls.certFile.empty() || tls.keyFile.empty()) {
    Fail(section.line, "tls_server_config needs both cert_file and key_file");
  }
  const bool verifies = tls.clientAuth == ClientAuth::kVerifyIfGiven ||
                        tls.clientAuth == ClientAuth::kRequireAndVerify;
  if (verifies && tls.clientCaFile.empty()) {
    Fail(authLine, "client_auth_type " + authName + " needs client_ca_file");
  }
  if (!verifies && !tls.clientCaFile.empty()) {
    Fail(caLine,
         "client_ca_file is used only with client_auth_type VerifyClientCertIfGiven or "
         "RequireAndVerifyClientCert");
  }
  // Compares in the order of the enum. min_version starts as TLS 1.2, so max_version: TLS11 on its
  // own fails here.
  if (tls.maxVersion && *tls.maxVersion < tls.minVersion) {
    Fail(maxLine, "max_version is below min_version");
  }
  return tls;
}

// A bcrypt hash as htpasswd and the like write it: $2a$, $2b$ or $2y$, a
// two-digit cost from 04 to 31, and 53 characters of salt and hash.
bool IsBcryptHash(const std::string& hash) {
  // The length is tested first because the positions after it are read unchecked: $ at 0, 3 and 6,
  // the variant letter at 2, the cost at 4 and 5, and the salt and hash from 7 to 59.
  if (hash.size() != 60 || hash.compare(0, 2, "$2") != 0 ||
      std::string("aby").find(hash[2]) == std::string::npos || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') {
    return false;
  }
  // For $2y$10$ this is 1 * 10 + 0 = 10. The digit tests let through 00 to 39, so the range still
  // has to be checked.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  return cost >= 4 && cost <= 31 &&
         hash.find_first_not_of("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                7) == std::string::npos;
}

void ReadUsers(const Setting& section, WebConfig& config, const std::string& fileName) {
  ForEachEntry(section, [&config, &fileName](const Setting& setting) {
    // Basic authentication joins name and password with a colon and splits at the first one, so a
    // name that holds one could not be matched. An empty name gets here only when written in
    // quotes.
    if (setting.name.find(':') != std::string::npos || setting.name.empty()) {
      Fail(setting.line, "a user name cannot hold a colon");
    }
    const std::string& hash = ScalarOf(setting);
    if (!IsBcryptHash(hash)) {
      Fail(setting.line, "the password of " + setting.name +
                             " must be a bcrypt hash ($2y$10$ and 53 more characters)");
    }
    // users and userWhere grow together, so one index serves both. Map has already refused a
    // repeated name.
    config.users.emplace_back(setting.name, hash);
    config.userWhere.push_back(fileName + ':' + std::to_string(setting.line));
  });
}

void ReadServer(const Setting& section, WebConfig& config) {
  // The fields a client acts on for its safety; the exporter's own fields
  // (Content-Type, Date, ...) are not for a file to change.
  static const char* const kHeaders[] = {"Strict-Transport-Security", "X-Frame-Options",
                                         "X-Content-Type-Options", "X-XSS-Protection",
                                         "Content-Security-Policy"};
  ForEachEntry(section, [&config](const Setting& setting) {
    if (setting.name != "headers") {
      Unknown(setting, "http_server_config.");
    }
    ForEachEntry(setting, [&config](const Setting& header) {
      // Case is ignored but the lengths must agree, as std::equal gets both ends. x-frame-options
      // matches and is stored as X-Frame-Options, the spelling in the list.
      const auto* known =
          std::find_if(std::begin(kHeaders), std::end(kHeaders), [&header](const char* name) {
            return std::equal(header.name.begin(), header.name.end(), name,
                              name + std::char_traits<char>::length(name), [](char a, char b) {
                                return std::tolower(static_cast<unsigned char>(a)) ==
                                       std::tolower(static_cast<unsigned char>(b));
                              });
          });
      if (known == std::end(kHeaders)) {
        Fail(header.line, "the header " + header.name +
                              " cannot be set; these can: Strict-Transport-Security, "
                              "X-Frame-Options, X-Content-Type-Options, X-XSS-Protection, "
                              "Content-Security-Policy");
      }
      const std::string& value = ScalarOf(header);
      // A double-quoted value can hold a real line break, written \n, which would end the header
      // early and start another line in the answer. Tabs and null values are refused as well.
      if (value.empty() || std::any_of(value.begin(), value.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
          })) {
        Fail(header.line, "the header " + header.name + " needs a one-line value");
      }
      config.headers.emplace_back(*known, value);
    });
  });
}

}  // namespace

std::optional<std::string> ParseWebConfigText(const std::string& text, const std::string& fileName,
                                              WebConfig& config) {
  // Cleared here and again on a problem, so the caller gets a complete configuration or an empty
  // one, not the sections read before the failure.
  config = WebConfig();
  try {
    const Node root = Parser(SplitLines(text)).Document();
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    const std::string rootName = fileName;
    ForEachEntry(Setting{rootName, root, root.line}, [&](const Setting& section) {
      if (section.name == "tls_server_config") {
        if (!section.node.null) {
          config.tls = ReadTls(section, folder, fileName);
        }
      } else if (section.name == "basic_auth_users") {
        ReadUsers(section, config, fileName);
      } else if (section.name == "http_server_config") {
        ReadServer(section, config);
      } else {
        Unknown(section, "");
      }
    });
  } catch (const ParseError& e) {
    config = WebConfig();
    return fileName + ':' + std::to_string(e.line) + ": " + e.why;
  }
  return std::nullopt;
}

std::optional<std::string> ReadWebConfigFile(const std::string& fileName, WebConfig& config) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) {
    return "cannot read the web configuration " + fileName + ": " +
           (error ? error.message() : std::string("not a file"));
  }
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a file that did not open. An empty file sets the fail bit on text instead, so it goes
  // on and parses as a configuration with nothing set. Both early returns leave config untouched.
  if (!in) {
    return "cannot read the web configuration " + fileName;
  }
  return ParseWebConfigText(text.str(), fileName, config);
}

}  // namespace exporter
