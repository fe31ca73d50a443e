/*
 * Builds the sentences for the status line as plain strings, from the numbers, names and error
 * codes callers hand in. The texts on refused requests share one frame: AdapterPrefix opens them,
 * the middle says what was asked, and Outcome closes them with the reason. Whether adapters answer
 * takes another path: a factory function packs it into an AnsweringState, which the main frame
 * keeps, and AnsweringStateText words it when it is shown. No function here keeps anything between
 * calls.
 */
#include "monitor/status_line.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "driver/device_constants.h"
#include "driver/records.h"
#include "driver/status_text.h"

namespace monitor {

namespace {

std::string AdapterPrefix(int adapterNumber) {
  return "Adapter " + std::to_string(adapterNumber) + ": ";
}

// A driver that answered gave its reason; one that never answered did not.
std::string Outcome(uint32_t error) {
  // Each ending brings its own leading blank, so callers append it straight to their last word.
  if (error == 0) {
    return " failed";
  }
  // Said in words, as velkorctl says it: trying again later is all it takes.
  if (driver::ClassifyFailure(error) == driver::FailureKind::TurnedAway) {
    return " refused: " + driver::DriverStatusText(error);
  }
  return " refused (error " + std::to_string(error) + ")";
}

}  // namespace

std::string StoppedAnsweringText(int adapterNumber, ClockTime stoppedAt) {
  // Eight characters and the NUL fit for a real time of day: 9, 5 and 7 give "09:05:07". Anything
  // longer is cut by snprintf, not written past the buffer.
  char clock[16];
  static_cast<void>(std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", stoppedAt.hour,
                                  stoppedAt.minute, stoppedAt.second));
  return "Adapter " + std::to_string(adapterNumber) + " stopped answering; figures stopped at " +
         clock;
}

std::string NoAdaptersText() { return "No adapters found"; }

std::string AnsweringText(int adapterNumber) {
  return "Adapter " + std::to_string(adapterNumber) + " answering";
}

std::string NotAnsweringText(const std::vector<int>& adapterNumbers) {
  std::string numbers;
  for (const int number : adapterNumbers) {
    // The separator goes before each number but the first: 1 and 3 grow from "1" to "1, 3".
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
  }
  return (adapterNumbers.size() == 1 ? "Adapter " : "Adapters ") + numbers + " " +
         driver::WordsFor(driver::FailureKind::NoAnswer).adapter;
}

AnsweringState AnsweringState::Answering(int adapterNumber) {
  AnsweringState state;
  state.kind = Kind::Answering;
  state.adapterNumber = adapterNumber;
  return state;
}

AnsweringState AnsweringState::StoppedAnswering(int adapterNumber, ClockTime stoppedAt) {
  AnsweringState state;
  state.kind = Kind::StoppedAnswering;
  state.adapterNumber = adapterNumber;
  state.stoppedAt = stoppedAt;
  return state;
}

// adapterNumber keeps its default of -1, since the list may name several adapters.
AnsweringState AnsweringState::NotAnswering(std::vector<int> adapterNumbers) {
  AnsweringState state;
  state.kind = Kind::NotAnswering;
  state.notAnswering = std::move(adapterNumbers);
  return state;
}

AnsweringState AnsweringState::NoAdapters() {
  AnsweringState state;
  state.kind = Kind::NoAdapters;
  return state;
}

// NotYetKnown and Answering are left out, so ReplaceStaleStatus returns early for them and a
// normal start of sampling does not rewrite the line.
bool AnsweringState::StaleOnceAnswering() const {
  return kind == Kind::StoppedAnswering || kind == Kind::NotAnswering || kind == Kind::NoAdapters;
}

std::string AnsweringStateText(const AnsweringState& state) {
  switch (state.kind) {
    case AnsweringState::Kind::Answering:
      return AnsweringText(state.adapterNumber);
    case AnsweringState::Kind::StoppedAnswering:
      return StoppedAnsweringText(state.adapterNumber, state.stoppedAt);
    case AnsweringState::Kind::NotAnswering:
      return NotAnsweringText(state.notAnswering);
    case AnsweringState::Kind::NoAdapters:
      return NoAdaptersText();
    case AnsweringState::Kind::NotYetKnown:
      break;
  }
  // Reached for NotYetKnown. The switch has no default, so compilers can warn when a new Kind is
  // not handled.
  return {};
}

std::string TopologyFailedText(int adapterNumber, uint32_t error, bool tableFull) {
  std::string text = AdapterPrefix(adapterNumber) + "reading the port topology failed";
  // A full table is reported ahead of the error, whose number is then dropped even if it is not 0.
  if (tableFull) {
    return text + ": more devices than the " + std::to_string(driver::kPortTableSize) +
           " port table entries";
  }
  if (error != 0) {
    text += " (error " + std::to_string(error) + ")";
  }
  return text;
}

std::string DevicesChangedText(int adapterNumber) {
  return AdapterPrefix(adapterNumber) + "devices changed; pages refreshed";
}

std::string QueueDepthRefusedText(int adapterNumber, int channel, int depth, uint32_t error) {
  return AdapterPrefix(adapterNumber) + "queue depth " + std::to_string(depth) + " on channel " +
         std::to_string(channel) + Outcome(error);
}

std::string QueuingRefusedText(int adapterNumber, bool queuingOn, const std::vector<int>& channels,
                               uint32_t error) {
  std::string text = AdapterPrefix(adapterNumber) + (queuingOn ? "queuing on" : "queuing off") +
                     (channels.size() == 1 ? " for channel " : " for channels ");
  for (size_t i = 0; i < channels.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(channels[i]);
  }
  // One error closes the sentence for all the channels; OnQueuingBox passes the status of the
  // first refusal.
  return text + Outcome(error);
}

std::string DebugMaskRefusedText(int adapterNumber, int moduleIndex, const std::string& moduleName,
                                 uint32_t mask, uint32_t error) {
  // "0x", eight digits and the NUL take 11 of the 16 bytes.
  char hex[16];
  static_cast<void>(std::snprintf(hex, sizeof hex, "0x%08" PRIX32, mask));
  const std::string target =
      "module " + (moduleName.empty() ? "#" + std::to_string(moduleIndex) : moduleName);
  return AdapterPrefix(adapterNumber) + "debug mask " + hex + " for " + target + Outcome(error);
}

std::string CacheSwitchText(int adapterNumber, const std::string& settingName, bool on,
                            const CacheDevice& device, CacheSwitchOutcome outcome, uint32_t error) {
  std::string text = AdapterPrefix(adapterNumber) + settingName + (on ? " on" : " off") +
                     " for channel " + std::to_string(device.channel);
  // pmPort counts only behind a port multiplier, where port 0 is printed like any other.
  if (device.behindPortMultiplier) {
    text += " port " + std::to_string(device.pmPort);
  }
  if (!device.model.empty()) {
    text += " (" + device.model + ")";
  }
  switch (outcome) {
    case CacheSwitchOutcome::Refused:
      return text + Outcome(error);
    case CacheSwitchOutcome::NotReadBack:
      // Here the error belongs to reading back, not to the switch: error 0 ends in "reading the
      // device back failed".
      return text + " sent; reading the device back" + Outcome(error);
    case CacheSwitchOutcome::KeptByTheDevice:
      // The state reported is the opposite of the one asked for, so a request for on ends in
      // "still reports it off"; error is not used.
      return text + " not taken; the device still reports it " + (on ? "off" : "on");
  }
  return text;
}

}  // namespace monitor
