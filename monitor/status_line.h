// The one line of the status bar that says what just happened: a failure, or
// figures that stopped. Free of wxWidgets so the texts are tested as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace monitor {

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "Adapter 0 stopped answering; figures stopped at 14:03:12"
std::string StoppedAnsweringText(int adapterNumber, ClockTime stoppedAt);

// "Adapter 1 answering": the chosen adapter's state once it answers again.
std::string AnsweringText(int adapterNumber);

// Discovery found no adapter.
std::string NoAdaptersText();

// "Adapter 1 did not answer", "Adapters 1, 3 did not answer": adapters the
// driver serves that discovery could not list (ascending).
std::string NotAnsweringText(const std::vector<int>& adapterNumbers);

// What the window knows of its adapters answering. The status line shows it
// until another message takes its place.
struct AnsweringState {
  enum class Kind : uint8_t {
    NotYetKnown,       // Before the first discovery said anything.
    Answering,         // adapterNumber, the one shown, answers.
    StoppedAnswering,  // adapterNumber stopped answering at stoppedAt.
    NotAnswering,      // The adapters in notAnswering did not answer.
    NoAdapters,        // Discovery found none.
  };
  Kind kind = Kind::NotYetKnown;
  int adapterNumber = -1;
  ClockTime stoppedAt;
  std::vector<int> notAnswering;  // Ascending.

  static AnsweringState Answering(int adapterNumber);
  static AnsweringState StoppedAnswering(int adapterNumber, ClockTime stoppedAt);
  static AnsweringState NotAnswering(std::vector<int> adapterNumbers);
  static AnsweringState NoAdapters();

  // No longer true once an adapter answers.
  bool StaleOnceAnswering() const;
};

// The status line's text for the state; empty while nothing is known.
std::string AnsweringStateText(const AnsweringState& state);

// "Adapter 0: reading the port topology failed (error 31)"; error 0: "...
// failed"; tableFull: "... failed: more devices than the 128 port table
// entries".
std::string TopologyFailedText(int adapterNumber, uint32_t error, bool tableFull);

// "Adapter 0: devices changed; pages refreshed"
std::string DevicesChangedText(int adapterNumber);

// "Adapter 1: queue depth 16 on channel 3 refused (error 31)". Error 0 means
// the request got no answer from the driver: "... failed".
std::string QueueDepthRefusedText(int adapterNumber, int channel, int depth, uint32_t error);

// One queuing change refused on one or more channels (ascending), each asked
// to switch the same way: "Adapter 0: queuing off for channels 2, 5 refused
// (error 31)".
std::string QueuingRefusedText(int adapterNumber, bool queuingOn, const std::vector<int>& channels,
                               uint32_t error);

// "Adapter 1: debug mask 0x0000000B for module Main refused (error 31)"; a
// module the driver left unnamed is named by its number: "module #2".
std::string DebugMaskRefusedText(int adapterNumber, int moduleIndex, const std::string& moduleName,
                                 uint32_t mask, uint32_t error);

// The device a cache box switches, as the status line names it.
struct CacheDevice {
  int channel = 0;
  int pmPort = 0;
  bool behindPortMultiplier = false;
  std::string model;  // Blanks at the end removed.
};

enum class CacheSwitchOutcome {
  Refused,         // SET FEATURES failed.
  NotReadBack,     // SET FEATURES was taken, reading the device back failed.
  KeptByTheDevice  // Taken, but the device still reports the old state.
};

// "Adapter 0: write cache on for channel 1 port 2 (SIMDISK 80) refused
// (error 31)"; a device on the channel itself has no port. Error 0 means the
// request got no answer: "... failed".
std::string CacheSwitchText(int adapterNumber, const std::string& settingName, bool on,
                            const CacheDevice& device, CacheSwitchOutcome outcome, uint32_t error);

}  // namespace monitor
