#include "ctl/adapter_report.h"

#include "device_namespace.h"
#include "driver/status_text.h"

namespace ctl {

void FailRequest(const std::string& message) { throw CommandError(1, message); }

CommandError DriverFailure(const std::string& message, uint32_t status, const std::string& note) {
  if (status == 0) return {1, message + note};
  return {1, message + ": " + driver::DriverStatusText(status) + note, status};
}

CommandError DriverFailure(const driver::ControllerApi& api, const std::string& message,
                           const std::string& note) {
  return DriverFailure(message, api.LastOutcome().status, note);
}

CommandError DriverFailure(const reader::ReadFailure& failure) {
  return DriverFailure(reader::FailureText(failure), failure.outcome.status);
}

AdapterTable DiscoverAdapters(driver::ControllerApi& api) {
  AdapterTable table;
  table.reachProblem = DeviceNamespaceProblem();
  static_cast<reader::AdapterTable&>(table) = reader::DiscoverAdapters(api);
  return table;
}

namespace {

std::string FailingAdapterMessage(int adapterNumber) {
  return "adapter " + std::to_string(adapterNumber) +
         ": the driver failed to report the adapter's information";
}

// The highest adapter number discovery tried: all of them, unless a register
// read stopped it at the last record.
int LastTriedAdapter(const AdapterTable& table) {
  if (table.complete || table.count == 0) return driver::kMaxAdapters - 1;
  return table.records[table.count - 1].adapterNumber;
}

}  // namespace

int FindAdapter(driver::ControllerApi& api, const AdapterTable& table, int adapterNumber) {
  for (int i = 0; i < table.count; ++i) {
    if (table.records[i].adapterNumber == adapterNumber) return i;
  }
  if (adapterNumber <= LastTriedAdapter(table) &&
      api.ProbeAdapterPresence(static_cast<uint32_t>(adapterNumber)) ==
          driver::AdapterPresence::Fails) {
    throw DriverFailure(api, FailingAdapterMessage(adapterNumber));
  }
  std::string message = "adapter " + std::to_string(adapterNumber) + " not found";
  if (table.count == 0) {
    // No driver at all: say why, when the platform can tell.
    if (!table.reachProblem.empty()) message += " (" + table.reachProblem + ")";
  }
  FailRequest(message);
}

std::vector<FailingAdapter> FindFailingAdapters(driver::ControllerApi& api,
                                                const AdapterTable& table) {
  std::vector<FailingAdapter> failing;
  int next = 0;
  for (int n = 0; n <= LastTriedAdapter(table); ++n) {
    if (next < table.count && table.records[next].adapterNumber == n) {
      ++next;
      continue;
    }
    if (api.ProbeAdapterPresence(static_cast<uint32_t>(n)) != driver::AdapterPresence::Fails)
      continue;
    const CommandError error = DriverFailure(api, FailingAdapterMessage(n));
    failing.push_back({n, error.what(), error.Status()});
  }
  return failing;
}

const char* BusModeName(driver::BusMode mode) {
  switch (mode) {
    case driver::ConventionalPci:
      return "ConventionalPci";
    case driver::PciX:
      return "PciX";
    case driver::PciExpress:
      return "PciExpress";
    default:
      return "NotDecoded";
  }
}

const char* AttachmentName(int32_t attached) {
  switch (attached) {
    case driver::AttachNone:
      return "none";
    case driver::AttachDevice:
      return "direct";
    case driver::AttachReserved:
      return "reserved";
    case driver::AttachPortMultiplier:
      return "port-multiplier";
    default:
      return "unknown";
  }
}

uint32_t ReadChannelConfig(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                           int channel) {
  uint32_t config = 0;
  const reader::ReadFailure failure = reader::ReadChannelConfig(api, adapter, channel, config);
  if (failure) throw DriverFailure(failure);
  return config;
}

AdapterReport ReadAdapterReport(driver::ControllerApi& api, const AdapterTable& table, int index) {
  AdapterReport report = reader::ReadAdapterReport(api, table.records, index);
  if (report.failure) throw DriverFailure(report.failure);
  return report;
}

}  // namespace ctl
