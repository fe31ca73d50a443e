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

// A busy driver has not failed: it turned the request away and takes it again
// later. A silent one let the request time out.
std::string FailingAdapterMessage(const driver::ControllerApi& api, int adapterNumber) {
  if (api.LastOutcome().TimedOut()) {
    return "adapter " + std::to_string(adapterNumber) + " did not answer";
  }
  const uint32_t status = api.LastOutcome().status;
  return "adapter " + std::to_string(adapterNumber) +
         (driver::ClassifyFailure(status) == driver::FailureKind::TurnedAway
              ? ": the driver turned the request away"
              : ": the driver failed to report the adapter's information");
}

// The highest adapter number discovery tried: all of them, unless a failed
// read stopped it there.
int LastTriedAdapter(const AdapterTable& table) {
  if (table.complete) return driver::kMaxAdapters - 1;
  return static_cast<int>(table.stopOutcome.adapterNumber);
}

}  // namespace

int FindAdapter(driver::ControllerApi& api, const AdapterTable& table, int adapterNumber) {
  for (int i = 0; i < table.count; ++i) {
    if (table.records[i].adapterNumber == adapterNumber) return i;
  }
  if (adapterNumber <= LastTriedAdapter(table) &&
      api.ProbeAdapterPresence(static_cast<uint32_t>(adapterNumber)) ==
          driver::AdapterPresence::Fails) {
    throw DriverFailure(api, FailingAdapterMessage(api, adapterNumber));
  }
  if (adapterNumber > LastTriedAdapter(table) && table.stopOutcome.TimedOut()) {
    // Discovery stopped below this number: nothing is known about it.
    throw DriverFailure("adapter " + std::to_string(adapterNumber) + " was not asked: adapter " +
                            std::to_string(table.stopOutcome.adapterNumber) + " did not answer",
                        table.stopOutcome.status);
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
    const CommandError error = DriverFailure(api, FailingAdapterMessage(api, n));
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
