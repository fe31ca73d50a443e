// What the window says of a drive's health: the row's tooltip on a channel
// page and the mark of a channel on the General page. Free of wxWidgets so
// that the texts are tested as tables.
#pragma once

#include <string>
#include <vector>

#include "ata/health.h"

namespace monitor {

// The drive's own verdict, one line per finding (id, name, value, worst,
// threshold, raw and why it counts), then the temperature.
std::string HealthToolTip(const ata::DriveHealth& health);

struct PortHealth {
  int port = 0;  // 0 for a drive on the channel itself.
  ata::HealthState state = ata::HealthState::Unknown;
};

struct ChannelMark {
  std::string text;     // "Failing" or "Warning", else empty.
  std::string toolTip;  // Which port is in which state; empty with the text.
};

// The worst of a channel's drives, when it is Failing or Warning; behind a
// port multiplier the tooltip names the ports.
ChannelMark ChannelHealthMark(const std::vector<PortHealth>& drives, bool behindPortMultiplier);

}  // namespace monitor
