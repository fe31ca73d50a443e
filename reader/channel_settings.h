// A channel's two settings, queuing and queue depth: sent only where the
// wanted state differs from the one last known, and read back as the adapter
// reports them. The window and velkorctl both send through here; velkorctl
// reads back with ReadChannelSettings, the window with its page fill
// (ReadAdapterReport), which its queuing change runs. A depth change in the
// window is not read back: its box keeps the choice until the next fill.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/controller_api.h"
#include "model/page_model.h"
#include "reader/adapter_reader.h"

namespace reader {

// A setting the driver refused.
struct RefusedSetting {
  int channel = -1;
  int value = 0;  // Queuing: 1 asked on, 0 asked off. Depth: the depth asked.
  driver::RequestOutcome outcome;
};

// Sends SetQueuingOff, channel by channel in ascending order, where wanted
// differs from known. known takes each new state before its request goes
// out, refused or not: the read-back says what the adapter really does.
// Returns the refusals in channel order.
std::vector<RefusedSetting> SendQueuing(driver::ControllerApi& api, uint32_t adapterNumber,
                                        const bool (&wanted)[driver::kChannelCount],
                                        bool (&known)[driver::kChannelCount]);

// Sends SetQueueDepth, channel by channel in ascending order, where the
// channel takes a setting (adapter.attached), a depth is wanted (0: none) and
// it differs from known. A channel the driver took records its depth in
// known and in adapter.queueDepth; a refused one keeps both as they were,
// since the adapter still uses the old depth. Returns the refusals in
// channel order.
std::vector<RefusedSetting> SendQueueDepths(driver::ControllerApi& api,
                                            driver::AdapterInfo& adapter,
                                            const int (&wanted)[driver::kChannelCount],
                                            int (&known)[driver::kChannelCount]);

// One channel's settings as the adapter reports them after a write.
struct ChannelSettings {
  // The adapter's number asked again, alone: a record whose number is the
  // one asked, or an entry in unanswered.
  AdapterTable table;
  bool answered = false;  // The adapter answered; the fields below hold.
  driver::AdapterInfo adapter{};
  uint32_t config = 0;  // The channel configuration register.
  // What the page shows: normal for a channel it cannot switch, whatever
  // the register holds.
  model::QueuingMode queuing = model::QueuingMode::Normal;
  int32_t queueDepth = 0;  // From the adapter's information record.
  ReadFailure failure;     // The register read, when it failed.
};

// Asks the adapter's information again (the depth) and reads the channel's
// configuration register (queuing), as one operation.
ChannelSettings ReadChannelSettings(driver::ControllerApi& api, int adapterNumber, int channel,
                                    bool switchable);

}  // namespace reader
