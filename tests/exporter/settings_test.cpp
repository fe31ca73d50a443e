// The exporter's settings: a configuration file read line by line, and the
// rules every setting meets whether it came from the file or the command
// line, with messages that say where it came from.
#include "exporter/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using exporter::GivenSettings;

TEST(ConfigFileTest, ReadsSettingsAndTheirLines) {
  const std::string text =
      "\xEF\xBB\xBF# written by the setup\r\n"
      "\r\n"
      "listen = 0.0.0.0:19210\r\n"
      "   # indented comment\n"
      "\tscrape-timeout=4.5  \n"
      "once = false\n"
      "textfile = C:\\Prom Files\\x=y\n";
  GivenSettings given;
  ASSERT_FALSE(exporter::ParseConfigText(text, "a.conf", given));
  // Four entries show that the comments and the blank line left nothing behind, which the lookups
  // by name below could not show.
  ASSERT_EQ(given.size(), 4u);
  EXPECT_EQ(given["listen"].text, "0.0.0.0:19210");
  EXPECT_EQ(given["listen"].where, "a.conf:3");
  EXPECT_EQ(given["scrape-timeout"].text, "4.5");
  EXPECT_EQ(given["scrape-timeout"].where, "a.conf:5");
  // Values stay text at this stage. ResolveSettings turns them into a bool, milliseconds or a host
  // and port, and refuses the ones that do not fit.
  EXPECT_EQ(given["once"].text, "false");
  // Only the first = separates; the rest is the value's.
  EXPECT_EQ(given["textfile"].text, "C:\\Prom Files\\x=y");
}

// Names are matched as they stand, so in a file the dashes make --listen an unknown name. In "= 5"
// the separator is there but the name before it is empty, which gives the unknown setting "" and
// not the NAME = VALUE message. A repeated name is an error and does not overwrite the first
// value.
TEST(ConfigFileTest, NamesTheLineItCannotUse) {
  const struct {
    std::string text;
    std::string message;
  } kCases[] = {
      {"lisen = 1.2.3.4:5", "a.conf:1: unknown setting \"lisen\""},
      {"# c\n\n--listen = :5", "a.conf:3: unknown setting \"--listen\""},
      // A file names no other file, and a version or help is no setting.
      {"config = b.conf", "a.conf:1: unknown setting \"config\""},
      {"version = true", "a.conf:1: unknown setting \"version\""},
      {"listen 0.0.0.0:19210", "a.conf:1: expected NAME = VALUE, not \"listen 0.0.0.0:19210\""},
      {"= 5", "a.conf:1: unknown setting \"\""},
      {"listen = :1\r\n# again\r\nlisten = :2", "a.conf:3: listen is set twice (first on line 1)"},
  };
  for (const auto& c : kCases) {
    GivenSettings given;
    const auto problem = exporter::ParseConfigText(c.text, "a.conf", given);
    // ASSERT_TRUE ends the test when a row gives no problem, because the checks below read through
    // it.
    ASSERT_TRUE(problem) << c.text;
    EXPECT_EQ(problem->message, c.message);
    EXPECT_TRUE(problem->inFile);
  }
}

TEST(ConfigFileTest, AMissingFileIsNamed) {
  GivenSettings given;
  const auto problem = exporter::ReadConfigFile("/nonexistent/velkor-exporter.conf", given);
  ASSERT_TRUE(problem);
  // Only the path is matched, so the reason given beside it may differ between systems.
  EXPECT_NE(problem->message.find("/nonexistent/velkor-exporter.conf"), std::string::npos)
      << problem->message;
}

// "--NAME" given on the command line, "NAME" on line 2 of a.conf.
GivenSettings Given(std::initializer_list<std::pair<std::string, std::string>> settings) {
  GivenSettings given;
  for (const auto& [spelled, text] : settings) {
    // An empty where marks the command line: "--interval" is stored under "interval" with no
    // place, while "interval" gets "a.conf:2". Both spellings share one key, so the later of two
    // would replace the earlier. For a name shorter than two characters compare looks at what
    // there is and finds it unequal.
    if (spelled.compare(0, 2, "--") == 0) {
      given[spelled.substr(2)] = {text, ""};
    } else {
      given[spelled] = {text, "a.conf:2"};
    }
  }
  return given;
}

// Range messages use plain words, such as "scrape timeout", for both sources; the others spell a
// setting as it was given. One that was not given follows the source of the message: --once alone
// is told about --interval and --textfile, but with once from the file the message says textfile.
// The first row adds --textfile so that 0.5 fails on its range and not on the rule that interval
// goes with textfile.
TEST(SettingsRulesTest, SaysWhichSettingAndWhereItCameFrom) {
  const struct {
    GivenSettings given;
    std::string message;
    bool inFile;
  } kCases[] = {
      // The command line's messages.
      {Given({{"--interval", "0.5"}, {"--textfile", "/t"}}),
       "interval must be 1 to 86400 seconds, not \"0.5\"", false},
      {Given({{"--scrape-timeout", "86401"}}),
       "scrape timeout must be 1 to 86400 seconds, not \"86401\"", false},
      {Given({{"--smart-interval", "5m"}}), "SMART interval must be 1 to 86400 seconds, not \"5m\"",
       false},
      {Given({{"--listen", "127.0.0.1"}}),
       "--listen needs ADDR:PORT with a port from 1 to 65535, not \"127.0.0.1\"", false},
      {Given({{"--once", "true"}}), "--interval and --once go with --textfile", false},
      {Given({{"--listen", ":1"}, {"--textfile", "/t"}}),
       "--listen and --textfile exclude each other", false},
      {Given({{"--textfile", ""}}), "--textfile needs a folder", false},
      {Given({{"--web-config", "w.yml"}, {"--textfile", "/t"}}),
       "--web-config and --textfile exclude each other", false},
      {Given({{"web-config", ""}}), "a.conf:2: web-config needs a file", true},
      {Given({{"--listen", "[]:80"}}),
       "--listen needs ADDR:PORT with a port from 1 to 65535, not \"[]:80\"", false},
      // The same rules on a file's settings.
      {Given({{"scrape-timeout", "0"}}),
       "a.conf:2: scrape timeout must be 1 to 86400 seconds, not \"0\"", true},
      {Given({{"listen", "[::1]"}}),
       "a.conf:2: listen needs ADDR:PORT with a port from 1 to 65535, not \"[::1]\"", true},
      {Given({{"listen", ""}}),
       "a.conf:2: listen needs ADDR:PORT with a port from 1 to 65535, not \"\"", true},
      {Given({{"interval", "30"}}), "a.conf:2: interval and once go with textfile", true},
      {Given({{"once", "yes"}}), "a.conf:2: once must be true or false, not \"yes\"", true},
      {Given({{"textfile", ""}}), "a.conf:2: textfile needs a folder", true},
      {Given({{"log-file", ""}}), "a.conf:2: log-file needs a file", true},
      // One from each: the file's line is named, each as it was given.
      {Given({{"listen", ":1"}, {"--textfile", "/t"}}),
       "a.conf:2: listen and --textfile exclude each other", true},
      {Given({{"--interval", "30"}, {"once", "true"}}),
       "a.conf:2: --interval and once go with textfile", true},
  };
  for (const auto& c : kCases) {
    exporter::Settings settings;
    const auto problem = exporter::ResolveSettings(c.given, settings);
    ASSERT_TRUE(problem) << c.message;
    EXPECT_EQ(problem->message, c.message);
    // A single setting from the file is enough to make inFile true, even when the other half of
    // the conflict came from the command line.
    EXPECT_EQ(problem->inFile, c.inFile) << c.message;
  }
}

// Each of the four runs fills its own Settings, so no value carries over from one to the next.
TEST(SettingsRulesTest, GoodSettingsFillTheRun) {
  exporter::Settings served;
  ASSERT_FALSE(exporter::ResolveSettings(
      Given({{"listen", "[::1]:9999"},
             {"--scrape-timeout", "2.5"},
             {"smart-interval", "60"},
             {"log-file", "C:\\ProgramData\\Velkor GUI\\velkor-exporter.log"}}),
      served));
  // Without a textfile setting the run serves over the network, and then host and port count.
  EXPECT_FALSE(served.textfile);
  // The brackets only keep the address apart from the port: "[::1]:9999" becomes host ::1 and port
  // 9999.
  EXPECT_EQ(served.host, "::1");
  EXPECT_EQ(served.port, 9999);
  // Seconds are given as text, with a fraction allowed, and kept in milliseconds: 2.5 becomes
  // 2500.
  EXPECT_EQ(served.scrapeTimeout.count(), 2500);
  EXPECT_EQ(served.smartInterval.count(), 60000);
  EXPECT_EQ(served.logFile, "C:\\ProgramData\\Velkor GUI\\velkor-exporter.log");

  exporter::Settings everywhere;
  ASSERT_FALSE(exporter::ResolveSettings(
      Given({{"--listen", ":19211"}, {"web-config", "/etc/velkor/web.yml"}}), everywhere));
  EXPECT_EQ(everywhere.host, "");  // Every interface.
  EXPECT_EQ(everywhere.port, 19211);
  EXPECT_EQ(everywhere.webConfig, "/etc/velkor/web.yml");

  exporter::Settings defaults;
  // No setting is required. An empty set resolves to loopback only, a scrape timeout of 9 seconds
  // and a SMART interval of 5 minutes.
  ASSERT_FALSE(exporter::ResolveSettings({}, defaults));
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 19210);
  EXPECT_EQ(defaults.scrapeTimeout.count(), 9000);
  EXPECT_EQ(defaults.smartInterval.count(), 300000);
  EXPECT_EQ(defaults.logFile, "");

  exporter::Settings written;
  ASSERT_FALSE(exporter::ResolveSettings(
      Given({{"textfile", "/var/lib/prom"}, {"interval", "30"}, {"once", "false"}}), written));
  EXPECT_TRUE(written.textfile);
  EXPECT_EQ(written.textfileDir, "/var/lib/prom");
  EXPECT_EQ(written.interval.count(), 30000);
  // once = false is accepted beside an interval and leaves the repeated run in place.
  EXPECT_FALSE(written.once);
}

}  // namespace
