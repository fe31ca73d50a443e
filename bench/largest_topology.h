// The largest topology an adapter can report: seven port multipliers with
// fifteen devices each and one direct device (113 of the 128 topology
// entries), every device busy.
#pragma once

#include "sim/scenario.h"

namespace bench {

constexpr int kLargestTopologyAdapter = 0;

sim::Scenario LargestTopology();

// As many such adapters as the driver numbers (1..9), numbered from 0.
sim::Scenario LargestTopology(int adapterCount);

}  // namespace bench
