// The runtime control commands, as `velkor-sim ctl` sends them.
#include "sim/control.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sim/sim_test_support.h"

namespace {

using simtest::kScenario;

// Runs control commands as lists of words directly against an in-process emulator, with no server
// or socket between them. A command comes back as an ok flag and a text that starts with "ok" or
// "error: ", and the tests compare these with the emulator's own state. The fixture builds a new
// emulator for each test, but within a test the commands build on one another, so their order
// matters.
class ControlTest : public ::testing::Test {
 protected:
  sim::Emulator emulator{sim::ParseScenario(kScenario, "test.json"),
                         std::make_shared<sim::ManualClock>()};
  sim::ControlResult Run(std::vector<std::string> words) {
    return sim::ExecuteControlCommand(emulator, words);
  }
};

TEST_F(ControlTest, CommandsTakeEffect) {
  // The words are adapter, channel and port. The port may be left out, as in the removal on
  // channel 0 further down.
  EXPECT_EQ(Run({"remove", "0", "1", "2"}).text, "ok\n");
  EXPECT_FALSE(emulator.InsertDevice(0, 1, 0));  // Port 0 was never removed.
  EXPECT_TRUE(Run({"insert", "0", "1", "2"}).ok);
  EXPECT_TRUE(Run({"remove", "0", "0"}).ok);
  EXPECT_EQ(Run({"remove", "0", "0"}).text, "error: nothing to remove at adapter 0 channel 0\n");
  EXPECT_TRUE(Run({"away", "2"}).ok);
  // The scenario serves adapters 0 and 2, so taking 2 away leaves 0.
  EXPECT_EQ(emulator.ServedAdapters(), std::vector<int>{0});
  EXPECT_EQ(Run({"away", "2"}).text, "error: adapter 2 is already away\n");
  EXPECT_TRUE(Run({"back", "2"}).ok);
  EXPECT_EQ(Run({"back", "2"}).text, "error: adapter 2 is not away\n");
  // Adapter 1 is within the accepted range of 0..8 but is not in the scenario, so the words parse
  // and the refusal comes from carrying the command out.
  EXPECT_EQ(Run({"away", "1"}).text, "error: adapter 1 not found\n");
  EXPECT_TRUE(Run({"stall", "2"}).ok);
  EXPECT_TRUE(Run({"release", "2"}).ok);
  EXPECT_EQ(Run({"stall", "1"}).text, "error: adapter 1 not found\n");

  // A server that cannot make the adapter's socket again must not be reported
  // as having brought it back.
  ASSERT_TRUE(Run({"away", "2"}).ok);
  emulator.SetServedChangeListener([] { return false; });
  EXPECT_EQ(Run({"back", "2"}).text,
            "error: adapter 2 could not be served again (see velkor-sim's standard error)\n");
  // A failed return leaves the adapter away, so the same command can be tried again and succeeds
  // once the failing listener is gone.
  EXPECT_FALSE(emulator.IsServed(2));
  emulator.SetServedChangeListener(nullptr);
  EXPECT_TRUE(Run({"back", "2"}).ok);

  EXPECT_TRUE(Run({"fail", "always", "--adapter", "0", "--sub-code", "read-register", "--register",
                   "0x22000", "--channel", "0", "--status", "87"})
                  .ok);
  // Read twice because an "always" fault must not be used up by its first match.
  EXPECT_EQ(simtest::ReadRegister(emulator, 0, 0x22000).status, 87u);
  EXPECT_EQ(simtest::ReadRegister(emulator, 0, 0x22000).status, 87u);
  EXPECT_TRUE(Run({"clear-faults"}).ok);
  EXPECT_EQ(simtest::ReadRegister(emulator, 0, 0x22000).status, 0u);
  EXPECT_TRUE(Run({"fail", "once", "--sub-code", "0x00010000"}).ok);
  // A count of 1 also shows that clear-faults really removed the earlier rule. No request follows
  // that could use this one up.
  EXPECT_EQ(emulator.FaultCount(), 1u);

  // Takes the limits of two arguments, port 14 and 0xFFFFFFFF, and mixes hexadecimal with decimal.
  EXPECT_TRUE(Run({"counters", "0", "1", "14", "0xFFFFFFFF", "12"}).ok);
  const sim::ControlResult count = Run({"count"});
  EXPECT_EQ(count.text, "ok\n3\n");  // The three register reads.
  const sim::ControlResult log = Run({"log", "--clear"});
  ASSERT_TRUE(log.ok);
  EXPECT_NE(log.text.find("\"status\":87"), std::string::npos) << log.text;
  // Four line ends: the "ok" line and one line for each of the three register reads. With --clear
  // the entries are returned before they are dropped, so the count that follows is 0.
  EXPECT_EQ(std::count(log.text.begin(), log.text.end(), '\n'), 4);
  EXPECT_EQ(Run({"count"}).text, "ok\n0\n");
}

TEST_F(ControlTest, BadCommandsAreRefusedNamingTheWordAtFault) {
  struct Case {
    std::vector<std::string> words;
    std::string problem;
  };
  const std::string commands =
      " (try: remove, insert, away, back, stall, release, fail, clear-faults, counters, log, "
      "count)";
  // Several cases sit one past a limit, such as channel 8, port 15 and register 4294967296, which
  // is 2^32. An unknown option is reported as unknown even when its value is missing too, as the
  // two --colour cases show.
  const Case cases[] = {
      {{}, "no command" + commands},
      {{"explode"}, "unknown command \"explode\"" + commands},
      {{"remove", "0"}, "remove needs ADAPTER CHANNEL [PORT]"},
      {{"remove", "9", "0"}, "remove: ADAPTER must be 0..8, not \"9\""},
      {{"remove", "0", "8"}, "remove: CHANNEL must be 0..7, not \"8\""},
      {{"insert", "0", "1", "15"}, "insert: PORT must be 0..14, not \"15\""},
      {{"remove", "0", "1", "2", "3"},
       "remove: unexpected \"3\" (usage: remove ADAPTER CHANNEL [PORT])"},
      {{"away", "-1"}, "away: ADAPTER must be 0..8, not \"-1\""},
      {{"back", "0x"}, "back: ADAPTER must be 0..8, not \"0x\""},
      {{"stall"}, "stall needs ADAPTER"},
      {{"release", "0", "1"}, "release: unexpected \"1\" (usage: release ADAPTER)"},
      {{"fail", "sometimes"}, "fail needs once or always, not \"sometimes\""},
      {{"fail", "once", "--adapter"}, "fail: --adapter needs a value"},
      {{"fail", "once", "--adapter", "9"}, "fail: --adapter must be 0..8, not \"9\""},
      {{"fail", "once", "--sub-code", "frobnicate"}, "fail: unknown --sub-code \"frobnicate\""},
      {{"fail", "once", "--channel", "8"}, "fail: --channel must be 0..7, not \"8\""},
      {{"fail", "once", "--register", "4294967296"},
       "fail: --register needs an offset, not \"4294967296\""},
      {{"fail", "once", "--colour", "red"}, "fail: unknown option \"--colour\""},
      {{"fail", "once", "--colour"}, "fail: unknown option \"--colour\""},
      {{"counters", "0", "1", "15", "1", "1"}, "counters: PORT must be 0..14, not \"15\""},
      {{"counters", "0", "1", "2", "1", "x"},
       "counters: DATA must be a number (decimal or 0x hexadecimal) up to 0xFFFFFFFF, not \"x\""},
      {{"clear-faults", "now"}, "clear-faults: unexpected \"now\" (usage: clear-faults)"},
      {{"log", "--all"}, "log: unknown option \"--all\" (usage: log [--clear])"},
  };
  for (const Case& c : cases) {
    sim::ControlCommand command;
    std::string problem;
    // Parsing alone must find the fault, without an emulator. Running the same words then has to
    // give the same problem with "error: " in front and a line end after it.
    EXPECT_FALSE(sim::ParseControlCommand(c.words, command, problem));
    EXPECT_EQ(problem, c.problem);
    // The daemon answers the same words with the same words.
    const sim::ControlResult result = Run(c.words);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "error: " + c.problem + "\n");
  }
  // A refused command must leave nothing behind: no fault from the half-valid fail lines, and both
  // adapters still served.
  EXPECT_EQ(emulator.FaultCount(), 0u);
  EXPECT_EQ(emulator.ServedAdapters(), (std::vector<int>{0, 2}));
}

TEST(ParseUint32, AcceptsDecimalAndHexOnly) {
  uint32_t value = 0;
  EXPECT_TRUE(sim::ParseUint32("4294967295", value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_TRUE(sim::ParseUint32("0x1D20", value));
  EXPECT_EQ(value, 0x1D20u);
  // The signs and the leading blank are listed because the C library's strtoul would accept them.
  // The two long numbers are both 2^32, one above the largest value that fits, and "0x" has no
  // digits after its prefix.
  for (const char* bad : {"", "-1", "+1", "0x", "12a", "4294967296", "0x100000000", " 1"}) {
    EXPECT_FALSE(sim::ParseUint32(bad, value)) << bad;
  }
}

}  // namespace
