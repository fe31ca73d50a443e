// Fuzzes what a user hands velkor-sim: scenario files and control lines.
//
// The input is a scenario document, then optionally a NUL byte and control
// lines. Without a NUL the whole input is tried as both, so a scenario file
// and a file of control lines are each a seed of their own.
//
// A scenario either parses or is refused with a ScenarioError (any other
// exception ends the run); a parsed one builds an emulator. Control lines are
// split into words as the control socket splits them; each is parsed, then
// run against the fuzzed scenario's emulator (or a fixed one), and the
// answers keep the protocol's form. Then the emulator answers every sub-code
// for every adapter and every ATA command the tool sends for every device the
// scenario placed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ata/constants.h"
#include "driver/records.h"
#include "driver/wire.h"
#include "sim/control.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "tests/sim/fuzz_emulator.h"
#include "tests/sim/sim_test_support.h"

namespace {

constexpr size_t kMaxControlLines = 64;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

void CheckReply(const sim::Reply& reply, size_t requestSize) {
  Check(!reply.closeConnection, "a served adapter hung up");
  Check(reply.status != 0 || reply.data.size() == requestSize, "success with a resized reply");
  Check(reply.status == 0 || reply.data.empty(), "data on a failure");
}

void Send(sim::Emulator& emulator, int adapter, const std::vector<uint8_t>& request) {
  CheckReply(simtest::Send(emulator, adapter, request), request.size());
}

void SendSmart(sim::Emulator& emulator, int adapter, uint32_t channel, uint32_t port,
               uint32_t direction, uint32_t dataLength, uint8_t feature) {
  std::vector<uint8_t> request =
      simtest::AtaRequest(channel, port, direction, dataLength, ata::kCommandSmart, feature, 0);
  auto* payload = reinterpret_cast<driver::wire::AtaCommandPayload*>(simtest::Payload(request));
  payload->registers.lbaMid.Set(ata::kSmartSignatureMid);
  payload->registers.lbaHigh.Set(ata::kSmartSignatureHigh);
  Send(emulator, adapter, request);
}

// What the tool asks of every adapter, and of every device the scenario
// placed (controls may have moved them since).
void Sweep(sim::Emulator& emulator, const sim::Scenario& scenario) {
  for (const sim::AdapterModel& model : scenario.adapters) {
    const int adapter = model.number;
    if (!emulator.IsServed(adapter)) continue;
    Send(emulator, adapter,
         simtest::Request(driver::CTL_ADAPTER, driver::kAdapterInfoLength,
                          {driver::SUB_ADAPTER_INFO}));
    Send(
        emulator, adapter,
        simtest::Request(driver::CTL_ADAPTER, driver::kStatisticsLength, {driver::SUB_STATISTICS}));
    Send(emulator, adapter,
         simtest::Request(driver::CTL_ADAPTER, driver::kDebugMaskLength,
                          {driver::SUB_GET_DEBUG_MASKS}));
    for (uint32_t channel = 0; channel < static_cast<uint32_t>(driver::kChannelCount); ++channel) {
      const sim::ChannelModel& placed = model.channels[channel];
      uint32_t ports = 1;
      if (placed.kind == sim::ChannelKind::PortMultiplier) {
        ports = static_cast<uint32_t>(placed.portMultiplier->devicePorts);
        // The multiplier's own registers, then each device port's status.
        for (uint32_t gscr = 0; gscr < 3; ++gscr) {
          Send(emulator, adapter,
               simtest::AtaRequest(channel, driver::PmControlPort, driver::AtaNoData, 0,
                                   driver::kAtaReadPortMultiplier, static_cast<uint8_t>(gscr),
                                   driver::PmControlPort));
        }
        for (uint32_t port = 0; port < ports; ++port) {
          Send(emulator, adapter,
               simtest::AtaRequest(channel, driver::PmControlPort, driver::AtaNoData, 0,
                                   driver::kAtaReadPortMultiplier, 0, static_cast<uint8_t>(port)));
        }
      }
      for (uint32_t port = 0; port < ports; ++port) {
        std::vector<uint8_t> identify =
            simtest::AtaRequest(channel, port, driver::AtaDataIn, driver::kIdentifyLength, 0, 0, 0);
        auto* registers =
            &reinterpret_cast<driver::wire::AtaCommandPayload*>(simtest::Payload(identify))
                 ->registers;
        registers->command.Set(driver::kAtaIdentifyDevice);
        registers->device.Set(driver::kAtaIdentifyDeviceRegister);
        Send(emulator, adapter, identify);
        SendSmart(emulator, adapter, channel, port, driver::AtaDataIn, ata::kSectorLength,
                  ata::kSmartReadData);
        SendSmart(emulator, adapter, channel, port, driver::AtaDataIn, ata::kSectorLength,
                  ata::kSmartReadThresholds);
        SendSmart(emulator, adapter, channel, port, driver::AtaNoData, 0, ata::kSmartReturnStatus);
      }
    }
  }
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

void RunControlLines(sim::Emulator& emulator, const std::string& text) {
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; count < kMaxControlLines && std::getline(lines, line); ++count) {
    const std::vector<std::string> words = Words(line);
    sim::ControlCommand command;
    std::string problem;
    const bool parsed = sim::ParseControlCommand(words, command, problem);
    Check(parsed || (!problem.empty() && problem.find('\n') == std::string::npos),
          "a refusal is one line that says something");
    const sim::ControlResult result = sim::ExecuteControlCommand(emulator, words);
    const std::string& answer = result.text;
    Check(!answer.empty() && answer.back() == '\n', "an answer ends its last line");
    if (result.ok) {
      Check(parsed, "a command that does not parse ran");
      Check(answer.compare(0, 3, "ok\n") == 0, "ok answers start with ok");
    } else {
      Check(answer.compare(0, 7, "error: ") == 0, "error answers start with error:");
      Check(answer.find('\n') == answer.size() - 1, "an error is one line");
      if (!parsed) Check(answer == "error: " + problem + "\n", "the refusal is the parser's");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string scenarioText = input.substr(0, split);
  const std::string controlText = split == std::string::npos ? input : input.substr(split + 1);

  std::optional<sim::Scenario> scenario;
  try {
    scenario = sim::ParseScenario(scenarioText, "fuzz.json");
  } catch (const sim::ScenarioError& e) {
    Check(std::string(e.what()).compare(0, 11, "fuzz.json: ") == 0, "an error names the file");
  }

  if (!scenario) {
    // The fixed scenario stands in for one that does not parse.
    static simtest::FuzzEmulator fixed;
    const simtest::ResetAfterInput reset{fixed};
    fixed.clock->Advance(1500);
    RunControlLines(fixed.emulator, controlText);
    return 0;
  }
  auto clock = std::make_shared<sim::ManualClock>(simtest::kFuzzStartMs);
  // A parsed scenario keeps the rules the emulator checks again.
  sim::Emulator emulator(*scenario, clock);
  clock->Advance(1500);
  RunControlLines(emulator, controlText);
  // Faults the lines armed would answer the sweep on purpose, and a stalled
  // adapter would hold each of its requests for the request's timeout.
  emulator.ClearFaults();
  for (const sim::AdapterModel& model : scenario->adapters) emulator.ReleaseAdapter(model.number);
  Sweep(emulator, *scenario);
  return 0;
}
