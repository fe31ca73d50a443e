#include "reader/adapter_reader.h"

#include <cstring>
#include <utility>

#include "driver/registers.h"

namespace reader {

AdapterTable DiscoverAdapters(driver::ControllerApi& api) {
  const driver::ControllerApi::Operation operation(api);
  AdapterTable table;
  for (driver::AdapterInfo& record : table.records) {
    record = driver::AdapterInfo{};
    record.adapterNumber = -1;
  }
  // As in the window, whatever records discovery filled are used even when it
  // stopped early.
  table.complete = api.ReadAdapters(table.records, driver::kAdapterTableSize);
  if (!table.complete) {
    table.stopOutcome = api.LastOutcome();
  }
  while (table.count < driver::kAdapterTableSize &&
         table.records[table.count].adapterNumber != -1) {
    ++table.count;
  }
  return table;
}

std::string FailureText(const ReadFailure& failure) {
  const std::string adapter = "adapter " + std::to_string(failure.adapterNumber);
  switch (failure.step) {
    case ReadStep::Topology:
      return "reading the port topology of " + adapter + " failed";
    case ReadStep::ChannelConfig:
      return "reading the channel configuration register of " + adapter + " channel " +
             std::to_string(failure.channel) + " failed";
    case ReadStep::None:
      break;
  }
  return {};
}

ReadFailure ReadChannelConfig(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                              int channel, uint32_t& config) {
  ReadFailure failure;
  if (!api.ReadRegister(static_cast<uint32_t>(adapter.adapterNumber),
                        driver::regs::ChannelConfigRegister(channel), config)) {
    failure = {ReadStep::ChannelConfig, adapter.adapterNumber, channel, api.LastOutcome()};
  }
  return failure;
}

namespace {

// The registers of the channels that show one, last channel first, so that a
// failure leaves the channels below it as they were. Each register is read
// once, for the queuing box and the switching mode alike.
ReadFailure ReadConfigs(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                        AdapterReport& report) {
  for (int c = driver::kChannelCount - 1; c >= 0; --c) {
    model::ChannelView& view = report.channels[static_cast<size_t>(c)].view;
    if (!view.readsConfig) {
      continue;
    }
    uint32_t config = 0;
    const ReadFailure failure = ReadChannelConfig(api, adapter, c, config);
    if (failure) {
      return failure;
    }
    model::ApplyConfig(view, config);
  }
  return {};
}

bool ReadTopologyKeepingIdentify(driver::ControllerApi& api, int index,
                                 const driver::AdapterInfo* records, driver::PortInfo* portTable,
                                 std::vector<IdentifySector>* identified) {
  if (identified == nullptr) {
    return api.ReadPortTopology(index, records, portTable, driver::kPortTableSize);
  }
  driver::IdentifySink before =
      api.SetIdentifySink([identified](uint32_t, int channel, int pmPort,
                                       const uint8_t(&data)[driver::kIdentifyLength]) {
        IdentifySector sector;
        sector.channel = channel;
        sector.port = pmPort;
        std::memcpy(sector.data.data(), data, sizeof data);
        identified->push_back(sector);
      });
  const bool read = api.ReadPortTopology(index, records, portTable, driver::kPortTableSize);
  api.SetIdentifySink(std::move(before));
  return read;
}

void TakeQueueDepths(const driver::AdapterInfo& adapter, AdapterReport& report) {
  for (int c = 0; c < driver::kChannelCount; ++c) {
    report.channels[static_cast<size_t>(c)].view.queueDepth = adapter.queueDepth[c];
  }
}

}  // namespace

AdapterReport ReadAdapterReport(driver::ControllerApi& api, const driver::AdapterInfo* records,
                                int index, driver::PortInfo* portTable,
                                std::vector<IdentifySector>* identified) {
  // The topology and the registers are one operation: an adapter that lets
  // one request time out is asked nothing more.
  const driver::ControllerApi::Operation operation(api);
  AdapterReport report;
  std::vector<driver::PortInfo> ownTable;
  if (portTable == nullptr) {
    ownTable.resize(driver::kPortTableSize);  // Value-initialised: every entry zero.
    portTable = ownTable.data();
  } else {
    std::memset(portTable, 0, sizeof(driver::PortInfo) * driver::kPortTableSize);
  }
  const bool indexed = records != nullptr && index >= 0 && index < driver::kAdapterTableSize;
  if (indexed) {
    report.adapter = records[index];
  }
  if (identified != nullptr) {
    identified->clear();
  }
  const bool topologyRead = ReadTopologyKeepingIdentify(api, index, records, portTable, identified);
  if (!topologyRead) {
    report.failure = {ReadStep::Topology, indexed ? report.adapter.adapterNumber : -1, -1,
                      api.LastOutcome()};
    return report;
  }

  const driver::AdapterInfo& adapter = report.adapter;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ChannelReport& channel = report.channels[static_cast<size_t>(c)];
    channel.view = model::DeriveChannel(adapter, c, portTable, driver::kPortTableSize);
    if (channel.view.attached != driver::AttachPortMultiplier) {
      continue;
    }
    for (const model::PortRowSlot& row : channel.view.rows) {
      if (row.fill == model::RowFill::Show) {
        channel.ports.push_back(portTable[row.entryIndex]);
      }
    }
  }
  TakeQueueDepths(adapter, report);
  report.failure = ReadConfigs(api, adapter, report);
  return report;
}

ReadFailure RefreshChannels(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                            AdapterReport& report) {
  const driver::ControllerApi::Operation operation(api);
  report.adapter = adapter;
  TakeQueueDepths(adapter, report);
  report.failure = ReadConfigs(api, adapter, report);
  return report.failure;
}

}  // namespace reader
