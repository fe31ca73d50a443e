/*
 * Sends changed channel settings and reads one channel's settings back. The two senders compare
 * wanted with known and request only the differences, and they update known in place, so the
 * caller must keep that array between calls. They treat a refusal differently: a refused queuing
 * state stays in known and is not sent again for the same wish, while a refused depth is rolled
 * back and goes out again on the next call.
 */
#include "reader/channel_settings.h"

namespace reader {

std::vector<RefusedSetting> SendQueuing(driver::ControllerApi& api, uint32_t adapterNumber,
                                        const bool (&wanted)[driver::kChannelCount],
                                        bool (&known)[driver::kChannelCount]) {
  std::vector<RefusedSetting> refused;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (wanted[c] == known[c]) {
      continue;
    }
    known[c] = wanted[c];
    // The request says off, so the wanted state is inverted: wanting queuing on sends false.
    if (!api.SetQueuingOff(adapterNumber, static_cast<uint32_t>(c), !wanted[c])) {
      refused.push_back({c, wanted[c] ? 1 : 0, api.LastOutcome()});
    }
  }
  return refused;
}

std::vector<RefusedSetting> SendQueueDepths(driver::ControllerApi& api,
                                            driver::AdapterInfo& adapter,
                                            const int (&wanted)[driver::kChannelCount],
                                            int (&known)[driver::kChannelCount]) {
  std::vector<RefusedSetting> refused;
  const auto adapterNumber = static_cast<uint32_t>(adapter.adapterNumber);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    // No depth wanted stands for none at all: sending 0 would be a bogus
    // setting.
    if (!model::TakesSetting(adapter.attached[c]) || wanted[c] == 0 || wanted[c] == known[c]) {
      continue;
    }
    const int previous = known[c];
    known[c] = wanted[c];
    if (!api.SetQueueDepth(adapterNumber, static_cast<uint32_t>(c),
                           static_cast<uint32_t>(wanted[c]))) {
      refused.push_back({c, wanted[c], api.LastOutcome()});
      // With 32 known and 16 refused, known returns to 32, so asking for 16 again still counts as
      // a change.
      known[c] = previous;
      continue;
    }
    adapter.queueDepth[c] = wanted[c];
  }
  return refused;
}

// channel indexes the depth array unchecked, so it must lie in 0 to kChannelCount - 1.
ChannelSettings ReadChannelSettings(driver::ControllerApi& api, int adapterNumber, int channel,
                                    bool switchable) {
  const driver::ControllerApi::Operation operation(api);
  ChannelSettings settings;
  settings.table = DiscoverAdapters(api, adapterNumber);
  // One number was asked, so the count is 1 or 0. On 0, answered stays false and the table tells a
  // silent adapter from an absent one.
  if (settings.table.count != 1) {
    return settings;
  }
  settings.answered = true;
  settings.adapter = settings.table.records[0];
  settings.queueDepth = settings.adapter.queueDepth[channel];
  settings.failure = ReadChannelConfig(api, settings.adapter, channel, settings.config);
  if (!settings.failure) {
    settings.queuing = model::ShownQueuing(switchable, settings.config);
  }
  return settings;
}

}  // namespace reader
