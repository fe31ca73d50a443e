// The figures of one statistics tick, computed from two successive snapshots.
// Pure arithmetic: the window and the command line both call
// ComputeTickFigures, so the two always show the same numbers for the same
// counters.
#pragma once

#include <cstdint>

#include "driver/records.h"
#include "model/snapshot_topology.h"

namespace model {

// The driver's data unit per megabyte as the figures show it (not 2048).
constexpr double kDataUnitsPerMegabyte = 2024.0;
constexpr int kCountedPortCount = driver::wire::kCountedPorts;

// Room for the longest text any counter difference can produce.
constexpr int kFigureTextSize = 32;

// Numbers first: each text is formatted from the number beside it, and a
// number that is shown rounded is kept rounded as it is shown.
struct PortFigures {
  bool shown;                    // The port's bit is set in the newer snapshot's mask.
  uint64_t ioRate;               // Commands per second, truncated.
  uint64_t dataRate;             // Data units per second, truncated.
  double mbPerSecond;            // dataRate / 2024.0, to three decimals.
  char ioText[kFigureTextSize];  // ioRate in decimal.
  char mbText[kFigureTextSize];  // mbPerSecond with "%03.03f".
};

struct ChannelFigures {
  bool present;  // The newer snapshot's presence is not kChannelAbsent.
  PortFigures ports[kCountedPortCount];
  // The channel figures come from the summed raw differences, not from the
  // sum of the truncated port rates.
  uint64_t ioRate;
  uint64_t dataRate;
  double mbPerSecond;
  float queueDepth;        // 0 when no command completed in the interval.
  int gaugeValue;          // queueDepth truncated toward zero.
  double shownQueueDepth;  // queueDepth to two decimals.
  char ioText[kFigureTextSize];
  char mbText[kFigureTextSize];
  char queueDepthText[kFigureTextSize];  // shownQueueDepth with "%03.02f".
};

struct TickFigures {
  uint32_t elapsedMs;  // Difference of the time stamps, at least 1.
  ChannelFigures channels[driver::kChannelCount];
};

// Every counter is cumulative and wraps modulo 2^32, so each difference is
// taken modulo 2^32; the scaling to one second is done in 64 bits so that
// busy channels cannot overflow it.
void ComputeTickFigures(const driver::StatisticsBlock& previous,
                        const driver::StatisticsBlock& current, TickFigures& figures);

}  // namespace model
