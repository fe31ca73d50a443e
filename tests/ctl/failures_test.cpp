// Every way a velkorctl command fails: its exit status, its one line on
// standard error, and with --json the document on standard output.
#include <nlohmann/json.hpp>

#include "ctl_fixture.h"
#include "driver/records.h"
#include "driver/registers.h"
#include "tests/support/scenario_builders.h"

namespace ctltest {
namespace {

using nlohmann::json;

// Leaves "once" at the default of sim::Fault, which FailAlways overrides. Status 0 is a special
// choice in the cases below: the connection drops in the middle of the request instead of a status
// coming back.
sim::Fault FailOnce(int adapter, uint32_t subCode, uint32_t status) {
  sim::Fault fault;
  fault.adapter = adapter;
  fault.subCode = subCode;
  fault.status = status;
  return fault;
}

// Needed where one test sends the failing request more than once to the same emulator, as a text
// run followed by a JSON run does.
sim::Fault FailAlways(int adapter, uint32_t subCode, uint32_t status) {
  sim::Fault fault = FailOnce(adapter, subCode, status);
  fault.once = false;
  return fault;
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // Run once as given and once with --json.
  // May be null when the plain scenario is enough. Otherwise it runs on a fresh emulator before
  // each of the two runs, so it must not count on anything left by an earlier run.
  std::function<void(sim::Emulator&)> arrange;
  int code;
  std::string errLine;  // Without "velkorctl: " and the line end.
  // Null stands for a refusal by velkorctl itself, with no driver status behind it. The "status"
  // key must still be present in the document, holding null.
  json status;          // The document's error status: a number or null.
};

// Runs each case in text and in JSON; the JSON run must print exactly one
// document whose "error" carries the same line and status.
class CtlFailures : public CtlTest {
 protected:
  void Check(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    for (const bool asJson : {false, true}) {
      SCOPED_TRACE(asJson ? "--json" : "text");
      // Each run starts from the scenario as it was, so the text run's
      // changes cannot alter the JSON run.
      m_server.reset();
      // The server goes first because it was built on this emulator and must not outlive it.
      m_emulator.reset();
      // gtest has already called SetUp once before the test body; calling it again builds a new
      // emulator and server on the same device root.
      SetUp();
      // Faults belong to the emulator, so they are added after SetUp. Adding them for each run
      // also rearms a fault that fires once; otherwise the text run would use it up and the JSON
      // run would succeed.
      if (c.arrange) c.arrange(*m_emulator);
      std::vector<std::string> args = c.args;
      // The option goes in front because some cases end in an option without its value: after
      // "--count", a "--json" at the end could be taken for the missing value.
      if (asJson) args.insert(args.begin(), "--json");
      const CtlResult result = Run(args);
      EXPECT_EQ(result.code, c.code);
      // Comparing the whole stream proves that there is one line and no more, and that --json
      // leaves standard error as it is.
      EXPECT_EQ(result.err, "velkorctl: " + c.errLine + "\n");
      if (!asJson) continue;
      json doc;
      // The parser throws on text left over after a document, so this step is what proves that
      // exactly one was printed.
      ASSERT_NO_THROW(doc = json::parse(result.out)) << result.out;
      // Asserted first because doc is not const: looking up a missing key below would add it with
      // a null value instead of failing.
      ASSERT_TRUE(doc.contains("error")) << result.out;
      EXPECT_EQ(doc["error"], json({{"message", c.errLine}, {"status", c.status}}));
    }
  }
};

// Without the offset the fault would match any register read on the adapter, and the message could
// name a different register from the one under test.
sim::Fault FailRegisterOnce(int adapter, uint32_t offset) {
  sim::Fault fault = FailOnce(adapter, driver::SUB_READ_REGISTER, 31);
  fault.registerOffset = offset;
  return fault;
}

const char* const kNotFunctioning = "error 31 (the device is not functioning)";

TEST_F(CtlFailures, DriverFailuresNameWhatFailedAndTheDriverStatus) {
  const std::string notFunctioning = kNotFunctioning;
  // Each line says what velkorctl was doing, then gives the driver's status as a number with its
  // meaning; the same number must appear in the JSON. Two cases differ from the plain pattern.
  // When queuing was switched before the depth was refused, the line adds that, since the adapter
  // is no longer as it was. A dropped connection brings no status from the driver, so it is
  // reported as error 1117, an I/O device error.
  const FailureCase cases[] = {
      {"queue depth refused",
       {"set", "0", "0", "--depth", "8"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_SET_QUEUE_DEPTH, 31)); },
       1,
       "setting queue depth 8 on adapter 0 channel 0 failed: " + notFunctioning,
       31},
      {"depth refused after queuing was switched",
       {"set", "0", "0", "--queuing", "off", "--depth", "4"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_SET_QUEUE_DEPTH, 87)); },
       1,
       "setting queue depth 4 on adapter 0 channel 0 failed: error 87 (the parameter is "
       "incorrect); queuing was already switched",
       87},
      {"queuing refused",
       {"set", "0", "2", "--queuing", "off"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_SET_QUEUING_OFF, 1)); },
       1,
       "switching queuing off on adapter 0 channel 2 failed: error 1 (incorrect function)",
       1},
      {"topology unreadable",
       {"show", "0"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_ATA_COMMAND, 31)); },
       1,
       "reading the port topology of adapter 0 failed: " + notFunctioning,
       31},
      {"channel register unreadable",
       {"show", "0"},
       [](sim::Emulator& e) {
         // Channel 2 holds the port multiplier. Only its register fails, so the message has to
         // name this channel and not just the adapter.
         e.AddFault(FailRegisterOnce(0, driver::regs::ChannelConfigRegister(2)));
       },
       1,
       "reading the channel configuration register of adapter 0 channel 2 failed: " +
           notFunctioning,
       31},
      {"statistics unreadable",
       {"stats", "0", "--count", "1"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_STATISTICS, 31)); },
       1,
       "reading the statistics of adapter 0 failed: " + notFunctioning,
       31},
      {"connection dropped mid-request",
       {"stats", "0", "--count", "1"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_STATISTICS, 0)); },
       1,
       "reading the statistics of adapter 0 failed: error 1117 (an I/O device error occurred)",
       1117},
      {"debug masks unreadable",
       {"debug", "0"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_GET_DEBUG_MASKS, 31)); },
       1,
       "reading the debug masks of adapter 0 failed: " + notFunctioning,
       31},
      {"debug mask refused for all modules",
       {"debug", "0", "--module", "all", "--set", "Trace"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_SET_DEBUG_MASK, 31)); },
       1,
       "setting the debug mask of module \"core\" on adapter 0 failed: " + notFunctioning,
       31},
      {"adapter information fails",
       {"show", "2"},
       [](sim::Emulator& e) { e.AddFault(FailAlways(2, driver::SUB_ADAPTER_INFO, 31)); },
       1,
       "adapter 2: the driver failed to report the adapter's information: " + notFunctioning,
       31},
      // A driver whose request timed out (status 121) is asked nothing more;
      // discovery still asks the higher adapter numbers.
      {"adapter that did not answer",
       {"show", "0"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_ADAPTER_INFO, 121)); },
       1,
       "adapter 0 did not answer: error 121 (the request timed out)",
       121},
      {"list with an adapter that did not answer",
       {"list"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_ADAPTER_INFO, 121)); },
       1,
       "adapter 0 did not answer: error 121 (the request timed out)",
       121},
      {"topology that timed out",
       {"show", "0"},
       [](sim::Emulator& e) { e.AddFault(FailOnce(0, driver::SUB_ATA_COMMAND, 121)); },
       1,
       "reading the port topology of adapter 0 failed: error 121 (the request timed out)",
       121},
  };
  for (const FailureCase& c : cases) Check(c);
  // The refused mask stopped "all modules" at the first module.
  EXPECT_EQ(m_emulator->DebugMask(0, 1), 0x4u);
}

TEST_F(CtlFailures, RefusalsAndUsageErrorsCarryNoStatus) {
  // The exit status tells two kinds of refusal apart. It is 2 when the command line is wrong in
  // itself, such as an unknown option or a timeout of 0 or 61, just outside the range of 1 to 60.
  // It is 1 when the words are well formed but do not fit the adapter, such as a flag or module it
  // does not have; the message then lists the names that would be accepted.
  const FailureCase cases[] = {
      {"absent adapter", {"show", "4"}, nullptr, 1, "adapter 4 not found", nullptr},
      {"reserved attachment word",
       {"set", "0", "1", "--depth", "4"},
       [](sim::Emulator& e) {
         sim::ChannelModel raw;
         // A raw channel lets the test choose the attachment word itself, here the reserved value
         // that the message prints as 2.
         raw.kind = sim::ChannelKind::Raw;
         raw.rawAttachment = driver::AttachReserved;
         e.SetChannel(0, 1, raw);
       },
       1,
       "adapter 0 channel 1: reserved (2), so there is no setting to change",
       nullptr},
      {"unknown flag lists the flags",
       {"debug", "0", "--module", "io", "--set", "Verbose"},
       nullptr,
       1,
       "adapter 0: debug flag \"Verbose\" not found; the flags are Error, Warning, Trace",
       nullptr},
      {"unknown module lists the modules",
       {"debug", "0", "--module", "disk", "--set", "Error"},
       nullptr,
       1,
       "adapter 0: debug module \"disk\" not found; the modules are core, io, or all for every "
       "module",
       nullptr},
      {"unknown option before the command",
       {"--bogus"},
       nullptr,
       2,
       "unknown option --bogus (see velkorctl --help)",
       nullptr},
      {"unknown option after the command",
       {"list", "--bogus=1"},
       nullptr,
       2,
       "unknown option --bogus=1 (see velkorctl --help)",
       nullptr},
      {"flag list without names",
       {"debug", "0", "--module", "io", "--set", ",,,"},
       nullptr,
       2,
       "--set needs flag names separated by commas",
       nullptr},
      {"single-value option repeated",
       {"set", "0", "0", "--depth", "3", "--depth", "4"},
       nullptr,
       2,
       "option --depth is given more than once",
       nullptr},
      {"option without its value",
       {"stats", "0", "--count"},
       nullptr,
       2,
       "option --count needs a value",
       nullptr},
      {"timeout of no seconds",
       {"--timeout", "0", "list"},
       nullptr,
       2,
       "option --timeout needs whole seconds from 1 to 60, not \"0\"",
       nullptr},
      {"timeout above a minute",
       {"list", "--timeout", "61"},
       nullptr,
       2,
       "option --timeout needs whole seconds from 1 to 60, not \"61\"",
       nullptr},
      {"timeout not a number",
       {"--timeout=2.5", "show", "0"},
       nullptr,
       2,
       "option --timeout needs whole seconds from 1 to 60, not \"2.5\"",
       nullptr},
      {"timeout without its value",
       {"list", "--timeout"},
       nullptr,
       2,
       "option --timeout needs a value",
       nullptr},
  };
  for (const FailureCase& c : cases) Check(c);
  EXPECT_EQ(SettingRequests(), 0u);
}

TEST_F(CtlFailures, JsonGivenTwiceIsAUsageError) {
  // As with every option that takes no list, a second --json is refused
  // rather than silently merged.
  const CtlResult result = Run({"--json", "list", "--json"});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "velkorctl: option --json is given more than once\n");
  // The command line is refused, yet the error still comes as a document, because JSON was asked
  // for.
  EXPECT_EQ(json::parse(result.out),
            json({{"error",
                   {{"message", "option --json is given more than once"}, {"status", nullptr}}}}));
}

// The driver took the setting but the channel did not change: a port
// multiplier whose devices offer no queuing mode stays normal.
TEST_F(CtlFailures, SettingTheAdapterDidNotTakeIsAFailure) {
  sim::ChannelModel pm =
      testscenario::PmChannel({{0, testscenario::Disk("PLAIN DISK", 150, false, false)}},
                              0x47261095, sim::QueuingMode::Normal, true);
  // A depth other than the scenario's 16 shows that the message below reports this channel's
  // present state.
  pm.queueDepth = 4;
  ASSERT_TRUE(m_emulator->SetChannel(0, 2, pm));

  const std::string line =
      "adapter 0 channel 2: queuing on was asked, but the adapter reports Normal Queuing "
      "(queuing off), queue depth 4";
  // No fault is added, so the driver accepts the request. The failure appears only when the state
  // the adapter reports afterwards is compared with what was asked.
  CtlResult result = Run({"set", "0", "2", "--queuing", "on"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "velkorctl: " + line + "\n");
  EXPECT_EQ(result.out, "");

  // The JSON document still says what the adapter reports, beside the error.
  result = Run({"set", "0", "2", "--queuing", "on", "--json"});
  EXPECT_EQ(result.code, 1);
  const json doc = json::parse(result.out);
  // "sent" names the settings that went to the driver and "queuing" holds what the adapter
  // reports, so a script can see that the request was made but had no effect.
  EXPECT_EQ(doc["sent"], json({"queuing"}));
  EXPECT_EQ(doc["queuing"]["on"], false);
  // The status is null because the driver returned no error of its own.
  EXPECT_EQ(doc["error"], json({{"message", line}, {"status", nullptr}}));
}

TEST_F(CtlFailures, AFailingAdapterIsListedWithItsError) {
  // The fault has to last, because the same emulator serves both the text run and the JSON run
  // below.
  m_emulator->AddFault(FailAlways(2, driver::SUB_ADAPTER_INFO, 31));
  const std::string line =
      "adapter 2: the driver failed to report the adapter's information: error 31 (the device is "
      "not functioning)";
  CtlResult result = Run({"list"});
  EXPECT_EQ(result.code, 1);
  // The failing adapter keeps its row, with the error in place of its description, and adapter 0
  // is listed in full.
  EXPECT_EQ(result.out,
            "Adapter                       Family            Host Bus\n"
            "0 : Device KQ421200 RevID 3   SecondGeneration  PCI-X @ 133MHz     Base Address "
            "FEA00000\n"
            "2 : driver failed: error 31 (the device is not functioning)\n");
  EXPECT_EQ(result.err, "velkorctl: " + line + "\n");

  result = Run({"list", "--json"});
  EXPECT_EQ(result.code, 1);
  const json doc = json::parse(result.out);
  ASSERT_EQ(doc["adapters"].size(), 2u);
  EXPECT_EQ(doc["adapters"][0]["adapter"], 0);
  // The entry holds just the adapter number and the error, with no family or bus, so readers must
  // look for "error" before using the other keys.
  EXPECT_EQ(doc["adapters"][1],
            json({{"adapter", 2}, {"error", {{"message", line}, {"status", 31}}}}));
  // The same error is repeated at the top of the document, where a script finds it without
  // searching the adapters.
  EXPECT_EQ(doc["error"], json({{"message", line}, {"status", 31}}));
}

TEST_F(CtlFailures, NamesMatchWhateverTheirCase) {
  const CtlResult result = Run({"debug", "0", "--module", "IO", "--set", "error,TRACE"});
  EXPECT_EQ(result.code, 0) << result.err;
  // Module io starts with Trace, 0x4; Error is 0x1, so the two flags named together give 0x5.
  EXPECT_EQ(m_emulator->DebugMask(0, 1), 0x5u);
  EXPECT_EQ(Run({"debug", "0", "--module", "ALL", "--clear", "warning"}).code, 0);
  // Clearing for all modules starts from their combined mask, not from each module's own. Core
  // holds 0x3 and io now 0x5, together 0x7; without Warning (0x2) that leaves 0x5, which is
  // written to core as well. Core thereby gains Trace, where clearing its own mask would have left
  // 0x1.
  EXPECT_EQ(m_emulator->DebugMask(0, 0), 0x5u);
}

}  // namespace
}  // namespace ctltest
