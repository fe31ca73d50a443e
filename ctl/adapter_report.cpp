#include "ctl/adapter_report.h"

#include <cstring>

#include "ctl/stdout_silencer.h"
#include "driver/registers.h"
#include "views/formats.h"

namespace ctl {

void FailRequest(const std::string& message) { throw CommandError(1, message); }

AdapterTable DiscoverAdapters(ControllerApi& api) {
  AdapterTable table;
  std::memset(table.records, 0, sizeof table.records);
  for (AdapterInfo& record : table.records) record.adapterNumber = -1;
  {
    StdoutSilencer silencer;
    // As in the window, whatever records discovery filled are used even when
    // it stopped early.
    table.complete = api.ReadAdapters(table.records, kAdapterTableSize);
  }
  while (table.count < kAdapterTableSize && table.records[table.count].adapterNumber != -1) {
    ++table.count;
  }
  return table;
}

int FindAdapter(const AdapterTable& table, int adapterNumber) {
  for (int i = 0; i < table.count; ++i) {
    if (table.records[i].adapterNumber == adapterNumber) return i;
  }
  FailRequest("adapter " + std::to_string(adapterNumber) + " not found");
}

const char* FamilyName(ChipFamily family) {
  return family == SecondGeneration ? "SecondGeneration" : "FirstGeneration";
}

const char* BusModeName(BusMode mode) {
  switch (mode) {
    case ConventionalPci:
      return "ConventionalPci";
    case PciX:
      return "PciX";
    case PciExpress:
      return "PciExpress";
    default:
      return "NotDecoded";
  }
}

const char* AttachmentName(int32_t attached) {
  switch (attached) {
    case AttachNone:
      return "none";
    case AttachDevice:
      return "direct";
    case AttachReserved:
      return "reserved";
    case AttachPortMultiplier:
      return "port-multiplier";
    default:
      return "unknown";
  }
}

bool QueuingSwitchable(int32_t attached, const PortInfo& entry, ChipFamily family) {
  if (attached == AttachPortMultiplier) return true;
  if (attached != AttachDevice) return false;
  return formats::DirectDeviceQueuingSwitchable(entry, family);
}

uint32_t ReadChannelConfig(ControllerApi& api, const AdapterInfo& adapter, int channel) {
  uint32_t config = 0;
  if (!api.ReadRegister(static_cast<uint32_t>(adapter.adapterNumber),
                        regs::ChannelConfigRegister(channel), config)) {
    FailRequest("adapter " + std::to_string(adapter.adapterNumber) + " channel " +
                std::to_string(channel) + ": reading the channel configuration register failed");
  }
  return config;
}

namespace {

void DeriveQueuing(ChannelReport& report, const AdapterInfo& adapter, uint32_t config) {
  report.config = config;
  report.queuingSwitchable = QueuingSwitchable(report.attached, report.entry, adapter.family);
  if (report.queuingSwitchable) {
    const formats::QueuingState state = formats::QueuingFromConfig(config);
    report.queued = state.queued;
    report.queuingText = state.text;
  } else {
    report.queued = false;
    report.queuingText = formats::kNormalQueuingText;
  }
  if (formats::ShowsSwitchingMode(adapter.family, report.attached)) {
    report.switchingText = formats::SwitchingFromConfig(config);
  }
}

}  // namespace

AdapterReport ReadAdapterReport(ControllerApi& api, const AdapterTable& table, int index) {
  AdapterReport report;
  report.adapter = table.records[index];
  const AdapterInfo& adapter = report.adapter;

  std::vector<PortInfo> ports(kPortTableSize);  // Value-initialised: every entry zero.
  if (!api.ReadPortTopology(index, table.records, ports.data(), kPortTableSize)) {
    FailRequest("adapter " + std::to_string(adapter.adapterNumber) +
                ": reading the port topology failed");
  }

  for (int c = 0; c < kChannelCount; ++c) {
    ChannelReport& channel = report.channels[static_cast<size_t>(c)];
    channel.channel = c;
    channel.attached = adapter.attached[c];
    channel.queueDepth = adapter.queueDepth[c];
    if (channel.attached != AttachDevice && channel.attached != AttachPortMultiplier) continue;

    const uint8_t ownPort = channel.attached == AttachDevice ? 0 : PmControlPort;
    for (const PortInfo& entry : ports) {
      if (entry.valid == 0 || entry.channel != c) continue;
      if (entry.pmPort == ownPort) {
        if (!channel.hasEntry) {
          channel.entry = entry;
          channel.hasEntry = true;
        }
      } else if (channel.attached == AttachPortMultiplier) {
        channel.ports.push_back(entry);
      }
    }
    // A direct channel the topology did not list has nothing the page would
    // show, and the page reads no register for it either.
    if (channel.attached == AttachDevice && !channel.hasEntry) continue;
    DeriveQueuing(channel, adapter, ReadChannelConfig(api, adapter, c));
  }
  return report;
}

}  // namespace ctl
