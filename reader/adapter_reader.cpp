/*
 * Finds the adapters a driver serves and reads each one's topology and channel registers into the
 * page model. Discovery yields the record table; one of its records goes to ReadAdapterReport,
 * which reads the topology, derives the channel views from it and only then reads the registers
 * those views ask for. RefreshChannels repeats the register part on a report built that way.
 * Failures travel as values holding a copy of the api's last outcome, taken before another request
 * can replace it, and the text functions turn them into words.
 */
#include "reader/adapter_reader.h"

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "driver/registers.h"
#include "driver/status_text.h"

namespace reader {

// A negative number stands for every adapter number, so -1 asks them all.
AdapterTable DiscoverAdapters(driver::ControllerApi& api) { return DiscoverAdapters(api, -1); }

namespace {

// What one adapter number's discovery found.
struct NumberFound {
  // An entry that was not asked keeps Absent, and the merge in DiscoverAdapters then skips it.
  driver::AdapterPresence presence = driver::AdapterPresence::Absent;
  driver::AdapterInfo record{};
  driver::RequestOutcome outcome;
  std::string traceLine;
};

// Writes only to found, so several threads can run it at once, each with its own api and its own
// entry.
void DiscoverNumber(driver::ControllerApi& api, int number, NumberFound& found) {
  found.presence =
      api.DiscoverAdapter(static_cast<uint32_t>(number), found.record, &found.traceLine);
  // The outcome belongs to the connection that asked. It is copied here because a thread's own api
  // is gone by the time the results are merged.
  found.outcome = api.LastOutcome();
}

}  // namespace

// A negative onlyAdapter asks every number, one from 0 to kMaxAdapters - 1 asks that number on the
// caller's api, and a larger one asks nothing and returns an empty table.
AdapterTable DiscoverAdapters(driver::ControllerApi& api, int onlyAdapter) {
  const driver::ControllerApi::Operation operation(api);
  AdapterTable table;
  for (driver::AdapterInfo& record : table.records) {
    record = driver::AdapterInfo{};
    // Entries past count keep -1, so that an unused record cannot pass for adapter 0.
    record.adapterNumber = -1;
  }
  std::array<NumberFound, driver::kMaxAdapters> found{};
  if (onlyAdapter >= 0) {
    if (onlyAdapter < driver::kMaxAdapters) {
      DiscoverNumber(api, onlyAdapter, found[static_cast<size_t>(onlyAdapter)]);
    }
  } else {
    // Every adapter number is asked at once, each on a connection of its own,
    // so that a driver that hangs on one adapter, or on all of them, costs
    // one request timeout, not one per adapter.
    std::array<std::thread, driver::kMaxAdapters> askers;
    // Read before the threads start, so that none of them touches the caller's api.
    const uint32_t timeout = api.RequestTimeout();
    for (size_t n = 0; n < askers.size(); ++n) {
      askers[n] = std::thread([&found, n, timeout] {
        driver::ControllerApi own;
        own.SetRequestTimeout(timeout);
        // The trace line comes back in found instead, and the caller's api gets the lines after
        // the join, in adapter-number order whatever order the threads finish in.
        own.SetTraceSink(driver::trace::Discard);
        DiscoverNumber(own, static_cast<int>(n), found[n]);
      });
    }
    // Every thread writes into found, so all must end before it is read. A std::thread destroyed
    // while still joinable would also terminate the program.
    for (std::thread& asker : askers) {
      asker.join();
    }
  }
  // Answering adapters are packed together, so an index into records is not an adapter number. If
  // 0 and 2 answer and 1 fails, records[0] and records[1] hold adapters 0 and 2, count is 2,
  // served is 3 and unanswered holds adapter 1.
  for (size_t n = 0; n < found.size(); ++n) {
    const NumberFound& number = found[n];
    if (number.presence == driver::AdapterPresence::Absent) {
      continue;
    }
    ++table.served;
    if (!number.traceLine.empty()) {
      api.Trace(number.traceLine);
    }
    if (number.presence == driver::AdapterPresence::Answers) {
      table.records[table.count++] = number.record;
      continue;
    }
    // The failure may have happened on a thread's own connection, so it is handed to the caller's
    // api here.
    api.TakeOutcome(number.outcome);
    UnansweredAdapter unanswered;
    unanswered.adapterNumber = static_cast<int>(n);
    unanswered.outcome = number.outcome;
    unanswered.partial = number.record;
    table.unanswered.push_back(unanswered);
  }
  return table;
}

// The pointer leads into the vector and holds only while unanswered is unchanged. nullptr covers
// both an adapter that answered and a number that is not served.
const UnansweredAdapter* AdapterTable::Unanswered(int adapterNumber) const {
  for (const UnansweredAdapter& adapter : unanswered) {
    if (adapter.adapterNumber == adapterNumber) {
      return &adapter;
    }
  }
  return nullptr;
}

std::string UnansweredText(const UnansweredAdapter& adapter) {
  const std::string name = "adapter " + std::to_string(adapter.adapterNumber);
  // Tested before the request kind, so a register read that timed out is reported as no answer,
  // not as a failed read.
  if (adapter.outcome.TimedOut()) {
    return name + " " + driver::WordsFor(driver::FailureKind::NoAnswer).adapter;
  }
  if (adapter.outcome.request == driver::Request::ReadRegister) {
    return "reading the host-bus registers of " + name + " failed";
  }
  // A busy driver has not failed: its words say it turned the request away,
  // to be taken again later.
  return name + ": " +
         driver::WordsFor(driver::ClassifyFailure(adapter.outcome.status)).information;
}

std::string FailureText(const ReadFailure& failure) {
  const std::string adapter = "adapter " + std::to_string(failure.adapterNumber);
  switch (failure.step) {
    case ReadStep::Topology:
      // Only a refusal of the topology request itself means the table is too small. A failure of
      // another request made during the topology read gets the general text below.
      if (failure.outcome.request == driver::Request::PortTopology &&
          failure.outcome.result == driver::RequestOutcome::Result::Refused) {
        // Nothing was asked wrongly: the adapter holds more than the table.
        return "reading the port topology of " + adapter + " failed: its devices need more than " +
               std::to_string(driver::kPortTableSize) + " port table entries";
      }
      return "reading the port topology of " + adapter + " failed";
    case ReadStep::ChannelConfig:
      return "reading the channel configuration register of " + adapter + " channel " +
             std::to_string(failure.channel) + " failed";
    case ReadStep::None:
      break;
  }
  return {};
}

bool ReadMultiplierPorts(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                         int channel, std::vector<int>& ports) {
  // Emptied before the read, so a failure leaves no ports from an earlier call.
  ports.clear();
  // The multiplier's own entry first, then one per device.
  std::vector<driver::PortInfo> entries(driver::kPmPortsPerChannel);
  driver::PortInfo* next = nullptr;
  if (!api.ReadPortMultiplier(adapter, channel, entries.data(), next)) {
    return false;
  }
  // next points past the last entry filled. With next at entries + 4, the loop skips the
  // multiplier in entry 0 and lists the three devices in entries 1 to 3.
  for (const driver::PortInfo* entry = entries.data() + 1; entry < next; ++entry) {
    ports.push_back(entry->pmPort);
  }
  return true;
}

ReadFailure ReadChannelConfig(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                              int channel, uint32_t& config) {
  ReadFailure failure;
  // config holds the register only when the returned failure is empty, so callers test that first.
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
      // Stopping here leaves this channel and the lower ones without ApplyConfig. If channel 2
      // fails, the views above it are up to date, while 2, 1 and 0 stay as they were.
      return failure;
    }
    model::ApplyConfig(view, config);
  }
  return {};
}

bool ReadTopologyKeepingIdentify(driver::ControllerApi& api, int index,
                                 const driver::AdapterInfo* records, driver::PortInfo* portTable,
                                 std::vector<IdentifySector>* identified) {
  // Without a list to fill, whatever sink the api already has stays in place.
  if (identified == nullptr) {
    return api.ReadPortTopology(index, records, portTable, driver::kPortTableSize);
  }
  driver::IdentifySink before =
      api.SetIdentifySink([identified](uint32_t, int channel, int pmPort,
                                       const uint8_t(&data)[driver::kIdentifyLength]) {
        IdentifySector sector;
        sector.channel = channel;
        sector.port = pmPort;
        // data is a reference to an array, not a pointer, so sizeof gives the full kIdentifyLength
        // bytes.
        std::memcpy(sector.data.data(), data, sizeof data);
        identified->push_back(sector);
      });
  const bool read = api.ReadPortTopology(index, records, portTable, driver::kPortTableSize);
  // The sink above holds the caller's pointer, so the earlier sink goes back whether the read
  // succeeded or not. Left in place, it would write to a list that may no longer exist.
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
    // A caller's table must have room for kPortTableSize entries, since all of them are cleared
    // here.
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
    // When the index names no record there is no adapter number to report, so the failure carries
    // -1.
    report.failure = {ReadStep::Topology, indexed ? report.adapter.adapterNumber : -1, -1,
                      api.LastOutcome()};
    return report;
  }

  const driver::AdapterInfo& adapter = report.adapter;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ChannelReport& channel = report.channels[static_cast<size_t>(c)];
    // Replaces the whole view, so the queue depths and register values can be filled in only after
    // this loop.
    channel.view = model::DeriveChannel(adapter, c, portTable, driver::kPortTableSize);
    if (channel.view.attached != driver::AttachPortMultiplier) {
      continue;
    }
    for (const model::PortRowSlot& row : channel.view.rows) {
      // entryIndex is followed only for rows marked Show; the other rows add no device to the
      // channel page.
      if (row.fill == model::RowFill::Show) {
        channel.ports.push_back(portTable[row.entryIndex]);
      }
    }
  }
  TakeQueueDepths(adapter, report);
  report.failure = ReadConfigs(api, adapter, report);
  return report;
}

// Needs a report ReadAdapterReport has filled, because the views' readsConfig decides which
// registers are read. Views and ports are not derived again, so after a failure the unread
// channels keep what the previous read gave them.
ReadFailure RefreshChannels(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                            AdapterReport& report) {
  const driver::ControllerApi::Operation operation(api);
  report.adapter = adapter;
  TakeQueueDepths(adapter, report);
  report.failure = ReadConfigs(api, adapter, report);
  return report.failure;
}

}  // namespace reader
