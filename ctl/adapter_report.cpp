#include "ctl/adapter_report.h"

#include "device_namespace.h"
#include "driver/status_text.h"

namespace ctl {

void FailRequest(const std::string& message) { throw CommandError(1, message); }

CommandError DriverFailure(const std::string& message, uint32_t status, const std::string& note) {
  if (status == 0) return {1, message + note};
  return {1, message + driver::StatusReason(status) + note, status};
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

AdapterTable DiscoverAdapter(driver::ControllerApi& api, int adapterNumber) {
  AdapterTable table;
  table.reachProblem = DeviceNamespaceProblem();
  static_cast<reader::AdapterTable&>(table) = reader::DiscoverAdapters(api, adapterNumber);
  if (table.served == 0) {
    // Why no driver could be reached is said only when none is: a control
    // device that opens (nothing is sent, so one that hangs costs nothing)
    // says there is one.
    for (uint32_t n = 0; n < static_cast<uint32_t>(driver::kMaxAdapters); ++n) {
      if (api.Transport().ProbeAdapter(n)) {
        table.reachProblem.clear();
        break;
      }
    }
  }
  return table;
}

int FindAdapter(const AdapterTable& table, int adapterNumber) {
  for (int i = 0; i < table.count; ++i) {
    if (table.records[i].adapterNumber == adapterNumber) return i;
  }
  if (const reader::UnansweredAdapter* unanswered = table.Unanswered(adapterNumber)) {
    throw DriverFailure(reader::UnansweredText(*unanswered), unanswered->outcome.status);
  }
  std::string message = "adapter " + std::to_string(adapterNumber) + " not found";
  // No driver at all: say why, when the platform can tell.
  if (table.served == 0 && !table.reachProblem.empty()) {
    message += " (" + table.reachProblem + ")";
  }
  FailRequest(message);
}

std::vector<FailingAdapter> FindFailingAdapters(const AdapterTable& table) {
  std::vector<FailingAdapter> failing;
  for (const reader::UnansweredAdapter& adapter : table.unanswered) {
    const CommandError error =
        DriverFailure(reader::UnansweredText(adapter), adapter.outcome.status);
    failing.push_back({adapter.adapterNumber, error.what(), error.Status()});
  }
  return failing;
}

AdapterReport ReadAdapterReport(driver::ControllerApi& api, const AdapterTable& table, int index) {
  AdapterReport report = reader::ReadAdapterReport(api, table.records, index);
  if (report.failure) throw DriverFailure(report.failure);
  return report;
}

}  // namespace ctl
