#include "model/page_model.h"

#include "driver/names.h"
#include "driver/registers.h"

namespace model {

bool TakesSetting(int32_t attached) {
  return attached == driver::AttachDevice || attached == driver::AttachPortMultiplier;
}

QueuingMode QueuingModeFromConfig(uint32_t channelConfig) {
  if (driver::regs::ConfigNcq(channelConfig)) {
    return QueuingMode::Ncq;
  }
  if (driver::regs::ConfigTcq(channelConfig)) {
    return QueuingMode::Tcq;
  }
  return QueuingMode::Normal;
}

const char* QueuingModeText(QueuingMode mode) {
  switch (mode) {
    case QueuingMode::Ncq:
      return "NCQ Queuing";
    case QueuingMode::Tcq:
      return "TCQ Queuing";
    case QueuingMode::Normal:
      break;
  }
  return model::kNormalQueuingText;
}

const char* QueuingModeLabel(QueuingMode mode) {
  switch (mode) {
    case QueuingMode::Ncq:
      return "ncq";
    case QueuingMode::Tcq:
      return "tcq";
    case QueuingMode::Normal:
      break;
  }
  return "normal";
}

PortRowView DerivePortRow(const driver::PortInfo& entry) {
  PortRowView row;
  row.modelText = driver::BoundedName(entry.model);
  row.speedText = model::SpeedText(entry.speed);
  row.queuingModesText = model::SupportedModesText(entry.ncq, entry.tcq);
  row.writeCacheOffered = entry.writeCacheSupported == 1;
  row.writeCacheOn = row.writeCacheOffered && entry.writeCacheEnabled == 1;
  row.readAheadOffered = entry.readAheadSupported == 1;
  row.readAheadOn = row.readAheadOffered && entry.readAheadEnabled == 1;
  return row;
}

namespace {

bool OnChannel(const driver::PortInfo& entry, int channel) {
  return entry.valid != 0 && entry.channel == channel;
}

void DeriveDirect(ChannelView& view, const driver::PortInfo* ports, int count) {
  for (int i = 0; i < count; ++i) {
    if (OnChannel(ports[i], view.channel) && ports[i].pmPort == 0) {
      view.hasEntry = true;
      view.entryIndex = i;
      break;
    }
  }
  for (int p = 1; p < driver::kPmPortsPerChannel; ++p) {
    view.rows[p].fill = RowFill::Clear;
  }
  // A direct channel the topology did not list shows nothing new and reads
  // no register.
  if (!view.hasEntry) {
    return;
  }
  view.entry = ports[view.entryIndex];
  view.rows[0] = {RowFill::Show, view.entryIndex};
  view.speedText = model::SpeedText(view.entry.speed);
  view.modelText = driver::BoundedName(view.entry.model);
  view.readsConfig = true;
}

void DerivePortMultiplier(ChannelView& view, const driver::PortInfo* ports, int count) {
  int devices[driver::kPmPortsPerChannel - 1];
  int deviceCount = 0;
  uint32_t occupied = 0;
  for (int i = 0; i < count; ++i) {
    const driver::PortInfo& entry = ports[i];
    if (!OnChannel(entry, view.channel)) {
      continue;
    }
    if (entry.pmPort == driver::PmControlPort) {
      if (!view.hasEntry) {
        view.hasEntry = true;
        view.entryIndex = i;
      }
    } else if (entry.pmPort < driver::PmControlPort &&
               deviceCount < driver::kPmPortsPerChannel - 1) {
      devices[deviceCount++] = i;
      occupied |= 1U << entry.pmPort;
    }
  }
  if (view.hasEntry) {
    view.entry = ports[view.entryIndex];
    view.speedText = model::SpeedText(view.entry.speed);
    view.modelText = model::PmVendorText(view.entry.pmProductId);
  }
  // Devices are listed in ascending port order, so the highest occupied port
  // takes the last listed device.
  for (int p = driver::kPmPortsPerChannel - 1; p >= 0; --p) {
    if ((occupied & (1U << p)) != 0 && deviceCount > 0) {
      view.rows[p] = {RowFill::Show, devices[--deviceCount]};
    } else {
      view.rows[p].fill = RowFill::Clear;
    }
  }
  // Behind a port multiplier the box is offered whatever the devices support.
  view.readsConfig = true;
  view.switchable = true;
}

}  // namespace

ChannelView DeriveChannel(const driver::AdapterInfo& adapter, int channel,
                          const driver::PortInfo* ports, int count) {
  ChannelView view;
  view.channel = channel;
  view.attached = adapter.attached[channel];
  view.queueDepth = adapter.queueDepth[channel];
  view.attachmentText = model::AttachmentText(view.attached);
  view.showsSwitching = model::ShowsSwitchingMode(adapter.family, view.attached);
  view.shown = TakesSetting(view.attached);
  if (view.attached == driver::AttachDevice) {
    DeriveDirect(view, ports, count);
    if (view.hasEntry) {
      view.switchable = model::DirectDeviceQueuingSwitchable(view.entry, adapter.family);
    }
  } else if (view.attached == driver::AttachPortMultiplier) {
    DerivePortMultiplier(view, ports, count);
  }
  if (view.hasEntry) {
    view.connectionText = view.attachmentText;
  }
  return view;
}

QueuingMode ShownQueuing(bool switchable, uint32_t channelConfig) {
  return switchable ? QueuingModeFromConfig(channelConfig) : QueuingMode::Normal;
}

void ApplyConfig(ChannelView& view, uint32_t channelConfig) {
  view.config = channelConfig;
  view.configRead = true;
  view.queuingMode = ShownQueuing(view.switchable, channelConfig);
  view.queued = Queued(view.queuingMode);
  view.queuingText = QueuingModeText(view.queuingMode);
  view.switching = model::SwitchingFromConfig(channelConfig);
  if (view.showsSwitching) {
    view.switchingText = SwitchingNames(view.switching).display;
  }
}

}  // namespace model
