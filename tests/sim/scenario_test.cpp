// Scenario files: what they describe, and the errors for bad ones.
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "driver/registers.h"
#include "tests/sim/sim_test_support.h"

namespace {

// Splices body in after the trailing comma of adapter 0's fixed members, so body must hold at
// least one complete JSON member and no outer braces. A body may name deviceId again: the 0x12G0
// row below does so and expects the later value to be the one refused.
std::string Adapter(const std::string& body) {
  return R"({"adapters": [{"number": 0, "deviceId": "0x1200", )" + body + "}]}";
}

// Reads back values written in kScenario, so a change to that text must be matched here and in the
// other tests built on it.
TEST(Scenario, ReadsTheDescription) {
  const sim::Scenario scenario = sim::ParseScenario(simtest::kScenario, "test.json");
  // An ASSERT rather than an EXPECT, because the lines below index adapters[0] and adapters[1] and
  // must not run on a shorter list.
  ASSERT_EQ(scenario.adapters.size(), 2u);
  const sim::AdapterModel& a = scenario.adapters[0];
  EXPECT_EQ(a.coreId, 5u);
  // The scenario gives this as the string "0x1201", so the check also covers hex text turning into
  // a number.
  EXPECT_EQ(a.deviceId, 0x1201);
  EXPECT_EQ(a.baseAddress, 0xFE8C1234u);
  EXPECT_EQ(a.bus.kind, sim::BusKind::PciX);
  EXPECT_EQ(a.bus.speed, 133);
  EXPECT_EQ(a.channels[1].kind, sim::ChannelKind::PortMultiplier);
  // The scenario has three device ports with devices on 0 and 2. Port 1 is therefore in range yet
  // holds nothing, which the next check expects as an empty optional rather than a default device.
  EXPECT_TRUE(a.channels[1].portMultiplier->devices[2].has_value());
  EXPECT_FALSE(a.channels[1].portMultiplier->devices[1].has_value());
  EXPECT_EQ(a.channels[3].kind, sim::ChannelKind::Raw);
  EXPECT_EQ(a.channels[3].rawAttachment, 7u);
  // The rate is kept as a fraction; rounding 95.5 to a whole number on the way in would fail here.
  EXPECT_DOUBLE_EQ(a.channels[5].device->workload.commandsPerSecond, 95.5);
  // Without a queuing mode a channel starts with the best its devices allow.
  EXPECT_EQ(a.channels[0].queuing, sim::QueuingMode::Ncq);
  // This disk sets tcq alone, and the one on channel 5 sets neither flag, so the two checks cover
  // the remaining fallbacks.
  EXPECT_EQ(a.channels[4].queuing, sim::QueuingMode::Tcq);
  EXPECT_EQ(a.channels[5].queuing, sim::QueuingMode::Normal);
  // Index 1 is the adapter numbered 2. Its disk supports both tcq and ncq, but the adapter is
  // first family, where ncq is refused, so the best mode left is Tcq.
  EXPECT_EQ(scenario.adapters[1].channels[5].queuing, sim::QueuingMode::Tcq);
  ASSERT_EQ(a.debug.modules.size(), 2u);
  EXPECT_EQ(a.debug.modules[0].mask, 3u);
}

TEST(Scenario, BusDescriptions) {
  struct Case {
    const char* text;
    // True means the text must parse and format back to itself; false means parsing must throw.
    bool ok;
  };
  // The refused rows each miss by one thing: a speed that belongs to the other bus (pci 100, pci-x
  // 33), a width without its x, a width of 3, an unknown bus, a missing speed, a trailing word,
  // and empty text.
  const Case cases[] = {{"pci 33", true},   {"pci 66", true},    {"pci-x 100", true},
                        {"pcie x16", true}, {"pci 100", false},  {"pci-x 33", false},
                        {"pcie 4", false},  {"pcie x3", false},  {"isa 8", false},
                        {"pci", false},     {"pci 33 x", false}, {"", false}};
  for (const Case& c : cases) {
    if (c.ok) {
      // The round trip checks parser and formatter against each other, so accepted texts must be
      // spelled exactly as FormatHostBus writes them.
      EXPECT_EQ(sim::FormatHostBus(sim::ParseHostBus(c.text)), c.text);
    } else {
      EXPECT_THROW(sim::ParseHostBus(c.text), sim::ScenarioError) << c.text;
    }
  }
}

// Each error names the file, the field and the problem.
TEST(Scenario, ErrorsNameFileFieldAndProblem) {
  struct Case {
    std::string text;
    // A part of the expected message, not all of it. Rows may leave out the "bad.json: " prefix
    // because the loop checks that separately.
    std::string message;
  };
  // Many rows sit just past a limit: 41 characters for a model of at most 40, 11 flags for 10, a
  // 40-character flag name for 39, and raw 0x1000000000000, which is 2^48, one more than 48 bits
  // hold. The 4608 in the plain-number rows is 0x1200. The row asking for ncq on 0x1100 gives its
  // device ncq support, so the adapter's family is the sole reason left to refuse it.
  const Case cases[] = {
      {"{", "bad.json: not valid JSON"},
      {"[]", "bad.json: (document): must be an object"},
      {R"({"adapters": 3})", "bad.json: adapters: must be an array"},
      {R"({"adapter": []})", "bad.json: adapter: unknown field"},
      {R"({"adapters": [{"deviceId": 4608}]})", "bad.json: adapters[0].number: missing"},
      {R"({"adapters": [{"number": 9, "deviceId": 4608}]})",
       "bad.json: adapters[0].number: 9 is outside 0..8"},
      {R"({"adapters": [{"number": 1, "deviceId": 4608}, {"number": 1, "deviceId": 4608}]})",
       "bad.json: adapters[1].number: adapter 1 is described twice"},
      {Adapter(R"("bus": "pcie x4")"),
       "adapters[0].bus: only the PCI-Express part (0x1210) sits on pcie, not 0x1200"},
      {R"({"adapters": [{"number": 0, "deviceId": "0x1210", "bus": "pci 33"}]})",
       "adapters[0].bus: the PCI-Express part (0x1210) needs a pcie bus"},
      {Adapter(R"("bus": "pci-x 150")"),
       "adapters[0].bus: \"pci-x 150\": PCI-X runs at 66, 100 or 133 MHz"},
      {Adapter(R"("deviceId": "0x12G0")"), "adapters[0].deviceId: \"0x12G0\" is not a number"},
      {Adapter(R"("revision": -1)"), "adapters[0].revision: must not be negative"},
      {Adapter(R"("channels": {"1": {"queueDepth": 4.5}})"),
       "adapters[0].channels.1.queueDepth: must be a whole number"},
      {Adapter(R"("channels": {"1": {"device": {}}, "01": {}})"),
       "adapters[0].channels.01: the key must be a number 0..7"},
      {Adapter(R"("channels": {"8": {}})"),
       "adapters[0].channels.8: the key must be a number 0..7"},
      {Adapter(R"("channels": {"2": {"queuing": "fast"}})"),
       "adapters[0].channels.2.queuing: \"fast\" is not one of normal, ncq, tcq"},
      {Adapter(R"("channels": {"2": {"attached": 3}})"),
       "adapters[0].channels.2.attached: describe a device or port multiplier"},
      {Adapter(R"("channels": {"2": {"attached": 2, "device": {}}})"),
       "adapters[0].channels.2: give only one of device, portMultiplier and attached"},
      {Adapter(R"("channels": {"1": {"device": {"linkSpeed": 600}}})"),
       "adapters[0].channels.1.device.linkSpeed: 600 is not 150 or 300 (MB/s)"},
      {Adapter(R"("channels": {"1": {"device": {"modle": "X"}}})"),
       "adapters[0].channels.1.device.modle: unknown field"},
      {Adapter(
           R"("channels": {"1": {"device": {"model": "0123456789012345678901234567890123456789X"}}})"),
       "adapters[0].channels.1.device.model: must be at most 40 printable ASCII characters"},
      {Adapter(R"("channels": {"1": {"device": {"writeCache": {"enabled": true}}}})"),
       "adapters[0].channels.1.device.writeCache.enabled: a write cache that is not supported"},
      {Adapter(R"("channels": {"1": {"device": {"workload": {"outstanding": 0}}}})"),
       "adapters[0].channels.1.device.workload.outstanding: 0 is outside 1..256"},
      {Adapter(R"("channels": {"1": {"device": {"workload": {"commandsPerSecond": -5}}}})"),
       "adapters[0].channels.1.device.workload.commandsPerSecond: -5 is outside 0..1e+07"},
      {Adapter(R"("channels": {"1": {"device": {}, "queuing": "ncq"}})"),
       "adapters[0].channels.1.queuing: ncq needs a device that supports it"},
      {R"({"adapters": [{"number": 0, "deviceId": "0x1100", "channels": {"1": {"device": {"ncq": true}, "queuing": "ncq"}}}]})",
       "adapters[0].channels.1.queuing: ncq needs an adapter of the second family"},
      {Adapter(R"("channels": {"1": {"device": {}, "fbs": true}})"),
       "adapters[0].channels.1.fbs: FIS-based switching needs a port multiplier"},
      {Adapter(
           R"("channels": {"1": {"portMultiplier": {"devicePorts": 2, "devices": {"2": {}}}}})"),
       "adapters[0].channels.1.portMultiplier.devices.2: port 2 is beyond devicePorts 2"},
      {Adapter(R"("channels": {"1": {"portMultiplier": {"devicePorts": 16}}})"),
       "adapters[0].channels.1.portMultiplier.devicePorts: 16 is outside 0..15"},
      {Adapter(R"("channels": {"1": {"queueDepth": 256}})"),
       "adapters[0].channels.1.queueDepth: 256 is outside 0..255"},
      {Adapter(R"("debug": {"flags": ["a","b","c","d","e","f","g","h","i","j","k"]})"),
       "adapters[0].debug.flags: at most 10 flags"},
      {Adapter(R"("debug": {"flags": ["0123456789012345678901234567890123456789"]})"),
       "adapters[0].debug.flags[0]: a name is 1..39 printable ASCII characters"},
      {Adapter(R"("debug": {"modules": [{"mask": 1}]})"),
       "adapters[0].debug.modules[0].name: missing"},
      {Adapter(
           R"("channels": {"0": {"device": {"smart": {"supported": false, "enabled": true}}}})"),
       "adapters[0].channels.0.device.smart.enabled: SMART that is not supported cannot be on"},
      {Adapter(R"("channels": {"0": {"device": {"smart": {"temperature": 200}}}})"),
       "adapters[0].channels.0.device.smart.temperature: 200 is outside 1..127"},
      {Adapter(R"("channels": {"0": {"device": {"smart": {"attributes": [{"value": 1}]}}}})"),
       "adapters[0].channels.0.device.smart.attributes[0].id: missing"},
      {Adapter(R"("channels": {"0": {"device": {"smart": {"attributes": [{"id": 0}]}}}})"),
       "adapters[0].channels.0.device.smart.attributes[0].id: 0 is outside 1..255"},
      {Adapter(
           R"("channels": {"0": {"device": {"smart": {"attributes": [{"id": 5}, {"id": 5}]}}}})"),
       "adapters[0].channels.0.device.smart.attributes[1].id: 5 is given twice"},
      {Adapter(R"("channels": {"0": {"device": {"smart": {"attributes": [{"id": 9, )"
               R"("raw": "0x1000000000000"}]}}}})"),
       "adapters[0].channels.0.device.smart.attributes[0].raw: 281474976710656 is outside "
       "0..281474976710655"},
      {Adapter(R"("channels": {"0": {"device": {"sectors": 0}}})"),
       "adapters[0].channels.0.device.sectors: 0 is outside 1..281474976710655"},
      {Adapter(R"("channels": {"0": {"device": {"smart": {"level": 1}}}})"),
       "adapters[0].channels.0.device.smart.level: unknown field"},
  };
  for (const Case& c : cases) {
    // A try block instead of EXPECT_THROW, since the message has to be read as well as the type.
    try {
      (void)sim::ParseScenario(c.text, "bad.json");
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const sim::ScenarioError& e) {
      const std::string message = e.what();
      // rfind with position 0 can match only at the start, which makes this a starts-with test.
      EXPECT_EQ(message.rfind("bad.json: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(Scenario, FileErrorsNameTheFile) {
  // The inner catch checks the text and the outer macro checks the type, so the exception has to
  // pass through both.
  EXPECT_THROW(
      {
        try {
          sim::LoadScenarioFile("/nonexistent/velkor/none.json");
        } catch (const sim::ScenarioError& e) {
          EXPECT_STREQ(e.what(), "/nonexistent/velkor/none.json: cannot be read");
          // Rethrows for EXPECT_THROW; if the exception were swallowed here, the macro would
          // report that nothing was thrown.
          throw;
        }
      },
      sim::ScenarioError);
  // A directory reads as empty; it must not be reported as bad JSON.
  try {
    (void)sim::LoadScenarioFile("/tmp");
    ADD_FAILURE() << "accepted a directory";
  } catch (const sim::ScenarioError& e) {
    EXPECT_STREQ(e.what(), "/tmp: is a directory, not a scenario file");
  }
}

// The run command shows the demo scenario: it must hold every case the
// window can display, and its traffic must move.
TEST(Scenario, TheDemoScenarioShowsEveryCase) {
  // The pointers collected below point into this object, so it has to outlive the loops.
  const sim::Scenario demo = sim::LoadScenarioFile(VELKOR_DEMO_SCENARIO);
  EXPECT_GE(demo.adapters.size(), 3u);
  // Collects a label for each case found. The labels must match the wanted list at the end letter
  // for letter, or a case that is present is reported as absent.
  std::set<std::string> seen;
  for (const sim::AdapterModel& adapter : demo.adapters) {
    const bool second = driver::family::Classify(adapter.deviceId) == driver::SecondGeneration;
    seen.insert(second ? "second family" : "first family");
    // Four characters are enough to tell the buses apart: "pci 33" gives "pci ", "pci-x 133" gives
    // "pci-" and "pcie x4" gives "pcie".
    seen.insert(sim::FormatHostBus(adapter.bus).substr(0, 4));
    if (!adapter.debug.flags.empty() && !adapter.debug.modules.empty()) seen.insert("debug");
    // Counts what the adapter takes up in the window: 1 for a direct device, 16 for a port
    // multiplier, nothing for an empty or raw channel. Seven multipliers and one disk make 113 and
    // pass; eight multipliers make 128 and fail the check below.
    int entries = 0;
    for (const sim::ChannelModel& channel : adapter.channels) {
      std::vector<const sim::DeviceModel*> devices;
      if (channel.kind == sim::ChannelKind::Empty) seen.insert("empty channel");
      if (channel.kind == sim::ChannelKind::Raw) seen.insert("raw attachment");
      if (channel.kind == sim::ChannelKind::Device) {
        devices.push_back(&*channel.device);
        // ncq is tested first, so a disk with both flags counts as "direct ncq" and the demo needs
        // another disk with tcq alone.
        seen.insert(channel.device->ncq   ? "direct ncq"
                    : channel.device->tcq ? "direct tcq"
                                          : "direct plain");
        ++entries;
      }
      if (channel.kind == sim::ChannelKind::PortMultiplier) {
        const sim::PortMultiplierModel& pm = *channel.portMultiplier;
        int present = 0;
        for (int p = 0; p < pm.devicePorts; ++p) {
          if (pm.devices[static_cast<size_t>(p)]) {
            devices.push_back(&*pm.devices[static_cast<size_t>(p)]);
            ++present;
          }
        }
        // Needs at least two devices and at least one gap: two devices on three ports count, while
        // a single device or a full multiplier does not.
        if (present > 1 && present < pm.devicePorts) seen.insert("pm with empty port");
        if (channel.fbs) seen.insert("fbs");
        // Added whole, however many ports are in use.
        entries += 16;
      }
      for (const sim::DeviceModel* device : devices) {
        seen.insert(device->writeCacheEnabled ? "write cache on" : "write cache off");
        seen.insert(device->lookAheadEnabled ? "look-ahead on" : "look-ahead off");
        if (device->workload.commandsPerSecond > 0) seen.insert("traffic");
        const sim::SmartModel& smart = device->smart;
        if (!smart.enabled) {
          seen.insert("smart off");
        }
        for (const sim::SmartAttributeModel& a : smart.attributes) {
          // Bit 0 of the flags marks a pre-failure attribute. A threshold of 0 is left out, as it
          // means the attribute never trips.
          const bool prefailure = (a.flags & 1) != 0 && a.threshold != 0;
          // Reaching the threshold already counts as failing. With a threshold of 36, a value of
          // 36 is failing, 37 to 69 is worn, and 70 or more is neither.
          if (prefailure && a.value <= a.threshold) {
            seen.insert("smart failing");
          }
          if (prefailure && a.value > a.threshold && a.value < 70) {
            seen.insert("smart worn");
          }
        }
      }
    }
    EXPECT_LT(entries, 128) << "adapter " << adapter.number << " is more than the window can show";
  }
  for (const char* wanted : {"first family",  "second family",  "pci ",
                             "pci-",          "pcie",           "debug",
                             "empty channel", "raw attachment", "direct ncq",
                             "direct tcq",    "direct plain",   "pm with empty port",
                             "fbs",           "write cache on", "write cache off",
                             "look-ahead on", "look-ahead off", "traffic",
                             "smart off",     "smart failing",  "smart worn"}) {
    // A set holds a label at most once, so the count is 1 when the case was seen and 0 when it was
    // not.
    EXPECT_EQ(seen.count(wanted), 1u) << wanted;
  }
}

// Builds the models directly, without ParseScenario, to show that the Emulator constructor applies
// the rules itself and reports them with the same field paths.
TEST(Scenario, CodeBuiltScenariosAreCheckedToo) {
  sim::AdapterModel adapter;
  adapter.deviceId = 0x1100;
  adapter.channels[0].kind = sim::ChannelKind::Device;
  adapter.channels[0].device = sim::DeviceModel{};
  // The one rule broken here: the default device above has no tcq support, so the channel may not
  // start in this mode.
  adapter.channels[0].queuing = sim::QueuingMode::Tcq;
  try {
    // Construction alone is the test; the emulator is never used.
    sim::Emulator emulator(sim::Scenario{{adapter}});
    ADD_FAILURE() << "accepted a TCQ channel without a TCQ device";
  } catch (const sim::ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("adapters[0].channels.0.queuing: tcq needs a device"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
