// set and debug changes: what is sent, what is read back, and every refusal
// and failure with its exit status and message.
#include <nlohmann/json.hpp>

#include "ctl_fixture.h"
#include "driver/records.h"
#include "driver/registers.h"

namespace ctltest {
namespace {

using nlohmann::json;

// Picks the logged requests with one sub code, in the order they were sent. The result is a copy,
// so it stays valid after ClearRequestLog, but it covers everything since the log was last
// cleared.
std::vector<sim::RequestRecord> RequestsOf(const sim::Emulator& emulator, uint32_t subCode) {
  std::vector<sim::RequestRecord> found;
  for (const sim::RequestRecord& record : emulator.RequestLog()) {
    if (record.subCode == subCode) found.push_back(record);
  }
  return found;
}

// The two words of the request are the channel and an "off" flag, so the meaning is inverted: 1
// turns queuing off and 0 turns it on.
TEST_F(CtlTest, SetQueuingOffAndOnSendsOneRequestAndReadsTheRegisterBack) {
  CtlResult result = Run({"set", "0", "0", "--queuing", "off"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "adapter 0 channel 0: Normal Queuing (queuing off), queue depth 31\n");
  std::vector<sim::RequestRecord> sent = RequestsOf(*m_emulator, driver::SUB_SET_QUEUING_OFF);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word1, 0u);
  EXPECT_EQ(sent[0].word2, 1u);
  // Looks at the emulated register itself, so that the printed line can't pass by merely repeating
  // what was asked.
  EXPECT_FALSE(driver::regs::ConfigNcq(m_emulator->ChannelConfig(0, 0).value()));

  // Without this the request from the first half would still be in the log and the size check
  // below would see two.
  m_emulator->ClearRequestLog();
  result = Run({"set", "0", "0", "--queuing", "on"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "adapter 0 channel 0: NCQ Queuing (queuing on), queue depth 31\n");
  sent = RequestsOf(*m_emulator, driver::SUB_SET_QUEUING_OFF);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word2, 0u);
}

// The depth is checked in three places: in the emulator, in the JSON read back from it and in the
// request itself, whose words are the channel (2) and the depth (8). Here --json follows the
// command, which is accepted as well as putting it in front.
TEST_F(CtlTest, SetDepthIsReadBackFromTheAdapter) {
  const CtlResult result = Run({"set", "0", "2", "--depth", "8", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(m_emulator->QueueDepth(0, 2), 8u);
  const json doc = json::parse(result.out);
  // Names only what was sent; queuing is reported below but was not asked for.
  EXPECT_EQ(doc["sent"], json({"queueDepth"}));
  EXPECT_EQ(doc["queueDepth"], 8);
  EXPECT_EQ(doc["queuing"]["text"], "NCQ Queuing");
  EXPECT_EQ(doc["queuing"]["switchable"], true);
  const std::vector<sim::RequestRecord> sent = RequestsOf(*m_emulator, driver::SUB_SET_QUEUE_DEPTH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word1, 2u);
  EXPECT_EQ(sent[0].word2, 8u);
}

// Channel 0 already has NCQ on at depth 31. Both values are compared with what was read, and with
// no difference no setting request is made.
TEST_F(CtlTest, SetToTheCurrentStateSendsNothing) {
  const CtlResult result = Run({"set", "0", "0", "--queuing", "on", "--depth", "31"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out,
            "adapter 0 channel 0: NCQ Queuing (queuing on), queue depth 31 (unchanged, nothing "
            "sent)\n");
  EXPECT_EQ(SettingRequests(), 0u);
}

// The flags are Error 1, Warning 2 and Trace 4. Module 0 is core, starting at 3, and module 1 is
// io, starting at 4.
TEST_F(CtlTest, DebugSetOnOneModuleAndClearOnAll) {
  CtlResult result = Run({"debug", "0", "--module", "io", "--set", "Error"});
  EXPECT_EQ(result.code, 0) << result.err;
  // The change to io must leave core alone, while io goes from 4 to 4 | 1 = 5. In the row below,
  // the x marks stand for Error and Trace, and the dash for Warning.
  EXPECT_EQ(m_emulator->DebugMask(0, 0), 0x3u);
  EXPECT_EQ(m_emulator->DebugMask(0, 1), 0x5u);
  EXPECT_NE(result.out.find("io           0x00000005  x      -        x\n"), std::string::npos)
      << result.out;

  // All modules start from the union the page shows and all end equal.
  result = Run({"debug", "0", "--module", "all", "--clear", "Trace,Warning", "--json"});
  // The union of 3 and 5 is 7; clearing Trace (4) and Warning (2) leaves 1, which is written to
  // both modules. Each module's own mask is replaced, not edited, so with other flags a module
  // could gain one it didn't have.
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(m_emulator->DebugMask(0, 0), 0x1u);
  EXPECT_EQ(m_emulator->DebugMask(0, 1), 0x1u);
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc["change"], json({{"module", "all"}, {"mask", 1}, {"sentTo", {"core", "io"}}}));
  EXPECT_EQ(doc["allModules"]["flags"], json({"Error"}));
}

// Requests the adapter cannot honour: refused after reading, before any
// setting goes out.
TEST_F(CtlTest, RefusedRequestsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The adapter numbers here are within the accepted range but have no adapter behind them, hence
  // exit status 1. A command with several parts is refused as a whole: the depth of 4 is not
  // applied when queuing can't be switched, and the valid flag Error is not set when Verbose is
  // unknown.
  const Case cases[] = {
      {{"show", "4"}, "velkorctl: adapter 4 not found\n"},
      {{"set", "1", "0", "--depth", "4"}, "velkorctl: adapter 1 not found\n"},
      {{"set", "0", "1", "--depth", "4"},
       "velkorctl: adapter 0 channel 1: nothing attached, so there is no setting to change\n"},
      {{"set", "0", "3", "--queuing", "on"},
       "velkorctl: adapter 0 channel 3: the device offers no queuing mode this adapter can "
       "switch\n"},
      {{"set", "0", "3", "--queuing", "off", "--depth", "4"},
       "velkorctl: adapter 0 channel 3: the device offers no queuing mode this adapter can "
       "switch\n"},
      {{"debug", "0", "--module", "io", "--set", "Error,Verbose"},
       "velkorctl: adapter 0: debug flag \"Verbose\" not found; the flags are Error, Warning, "
       "Trace\n"},
      {{"debug", "0", "--module", "disk", "--set", "Error"},
       "velkorctl: adapter 0: debug module \"disk\" not found; the modules are core, io, or all "
       "for every module\n"},
      {{"debug", "2", "--module", "all", "--set", "Error"},
       "velkorctl: adapter 2: the driver reports No Debug Messages\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The setting count checked at the end of each round must belong to this case alone.
    m_emulator->ClearRequestLog();
    const CtlResult result = Run(c.args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(SettingRequests(), 0u);
  }
  // Both values are those from before the loop, so none of the combined requests above was carried
  // out in part.
  EXPECT_EQ(m_emulator->QueueDepth(0, 3), 1u);
  EXPECT_EQ(m_emulator->DebugMask(0, 1), 0x4u);
}

// A wrong command line is refused before the first request of any kind.
TEST_F(CtlTest, UsageErrorsExitWithTwoBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Some of these depend on how words are taken. In "--timeout list" the command is swallowed as
  // the option's value, which is then not a number. "-1" is read as an adapter number and not as
  // an option. "1e3" is refused although 1000 seconds would be in range, and "8x" although it
  // starts with a valid depth. An empty flag list counts the same as a missing one. An option of a
  // single command is recognized in front of it, even as "--depth=4", so the message can say where
  // it belongs.
  const Case cases[] = {
      {{},
       "velkorctl: a command is required: list, show, stats, set, debug, identify, smart or "
       "cache\n"},
      {{"frobnicate"},
       "velkorctl: unknown command \"frobnicate\"; the commands are list, show, stats, set, "
       "debug, identify, smart and cache\n"},
      {{"smart", "0"}, "velkorctl: CHANNEL is required (see velkorctl --help)\n"},
      {{"identify", "0", "8"}, "velkorctl: channel must be 0 to 7, not \"8\"\n"},
      {{"smart", "0", "2", "16"}, "velkorctl: port must be 0 to 14, not \"16\"\n"},
      {{"--timeout", "list"},
       "velkorctl: option --timeout needs whole seconds from 1 to 60 before the command\n"},
      {{"--timeout"},
       "velkorctl: option --timeout needs whole seconds from 1 to 60 before the command\n"},
      {{"cache", "0", "0", "--write-cache", "yes"},
       "velkorctl: write cache must be on or off, not \"yes\"\n"},
      {{"cache", "0", "0", "--look-ahead"}, "velkorctl: option --look-ahead needs a value\n"},
      {{"--write-cache", "on", "cache", "0", "0"},
       "velkorctl: option --write-cache goes after its command (cache)\n"},
      {{"smart", "0", "0", "--look-ahead", "on"},
       "velkorctl: unknown option --look-ahead (see velkorctl --help)\n"},
      {{"--interval", "5", "stats", "0"},
       "velkorctl: option --interval goes after its command (stats)\n"},
      {{"--depth=4", "set", "0", "0"}, "velkorctl: option --depth goes after its command (set)\n"},
      {{"--jsn", "list"}, "velkorctl: unknown option --jsn (see velkorctl --help)\n"},
      {{"--set", "Error", "debug", "0"},
       "velkorctl: option --set goes after its command (debug)\n"},
      {{"list", "extra"}, "velkorctl: unexpected argument extra (see velkorctl --help)\n"},
      {{"cache", "0", "0", "--write-cache", "on", "--write-cache", "off"},
       "velkorctl: option --write-cache is given more than once\n"},
      {{"debug", "0", "--module", "io", "--clear"},
       "velkorctl: --clear needs flag names separated by commas\n"},
      {{"show"}, "velkorctl: ADAPTER is required (see velkorctl --help)\n"},
      {{"show", "9"}, "velkorctl: adapter must be 0 to 8 (as `velkorctl list` shows), not \"9\"\n"},
      {{"show", "-1"},
       "velkorctl: adapter must be 0 to 8 (as `velkorctl list` shows), not \"-1\"\n"},
      {{"set", "0", "8", "--depth", "4"}, "velkorctl: channel must be 0 to 7, not \"8\"\n"},
      {{"set", "0", "0"}, "velkorctl: set needs --queuing on|off or --depth 1..31\n"},
      {{"set", "0", "0", "--depth", "0"}, "velkorctl: queue depth must be 1 to 31, not \"0\"\n"},
      {{"set", "0", "0", "--depth", "32"}, "velkorctl: queue depth must be 1 to 31, not \"32\"\n"},
      {{"set", "0", "0", "--depth", "8x"}, "velkorctl: queue depth must be 1 to 31, not \"8x\"\n"},
      {{"set", "0", "0", "--queuing", "yes"},
       "velkorctl: queuing must be on or off, not \"yes\"\n"},
      {{"set", "0", "0", "--queuing", "on", "--depth", "40"},
       "velkorctl: queue depth must be 1 to 31, not \"40\"\n"},
      {{"stats", "0", "--interval", "0"},
       "velkorctl: interval must be 0.1 to 3600 seconds, not \"0\"\n"},
      {{"stats", "0", "--interval", "1e3"},
       "velkorctl: interval must be 0.1 to 3600 seconds, not \"1e3\"\n"},
      {{"stats", "0", "--count", "0"}, "velkorctl: count must be 1 to 1000000000, not \"0\"\n"},
      {{"debug", "0", "--set", "Error"},
       "velkorctl: --set and --clear need --module NAME or --module all\n"},
      {{"debug", "0", "--module", "io"},
       "velkorctl: --module needs --set FLAG,... or --clear FLAG,...\n"},
      {{"debug", "0", "--module", "io", "--set", ""},
       "velkorctl: --set needs flag names separated by commas\n"},
      {{"debug", "0", "--module", "io", "--set", "Error", "--clear", "Error"},
       "velkorctl: flag \"Error\" is both set and cleared\n"},
  };
  for (const Case& c : cases) {
    // Traced by message and not by arguments, because the first case has no arguments to index.
    SCOPED_TRACE(c.message);
    const CtlResult result = Run(c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  // The log is not cleared in this test, so the total covers all the cases. It counts requests of
  // every kind, so even reading the adapter list before the check would fail here.
  EXPECT_EQ(m_emulator->RequestCount(), 0u);
}

// Help is a success and goes to standard output, unlike a usage error, and it works without asking
// the driver for anything.
TEST_F(CtlTest, HelpGoesToStandardOutput) {
  const CtlResult result = Run({"--help"});
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.out.find("stats"), std::string::npos);
  EXPECT_EQ(m_emulator->RequestCount(), 0u);
}

}  // namespace
}  // namespace ctltest
