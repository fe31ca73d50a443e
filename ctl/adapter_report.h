// What velkorctl reads from the driver, gathered through reader/ into plain
// records before anything is printed, so text and JSON show the same facts,
// and the failures that end a command.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "driver/records.h"
#include "model/page_model.h"
#include "reader/adapter_reader.h"

namespace ctl {

// A failure that ends a command; code is the exit status, what() the one
// line shown on standard error, and status the driver's Win32 status when a
// request failed with one.
class CommandError : public std::runtime_error {
 public:
  CommandError(int code, const std::string& message, std::optional<uint32_t> status = {})
      : std::runtime_error(message), m_code(code), m_status(status) {}
  int Code() const { return m_code; }
  std::optional<uint32_t> Status() const { return m_status; }
  // The command already wrote its JSON document with the error inside, so no
  // second document follows.
  bool InJsonDocument() const { return m_inJsonDocument; }
  void SetInJsonDocument() { m_inJsonDocument = true; }

 private:
  int m_code;
  std::optional<uint32_t> m_status;
  bool m_inJsonDocument = false;
};

// What the adapter lacks for the request; no driver status.
[[noreturn]] void FailRequest(const std::string& message);

// "<message>: error 31 (the device is not functioning)<note>": a request that
// failed with the given transport status (0: none, and the message stands
// alone).
CommandError DriverFailure(const std::string& message, uint32_t status,
                           const std::string& note = "");
// The same with the status of the api's last request.
CommandError DriverFailure(const driver::ControllerApi& api, const std::string& message,
                           const std::string& note = "");
// A read of reader/ that failed, in its own words.
CommandError DriverFailure(const reader::ReadFailure& failure);

// The adapters the driver serves, as the window's chooser lists them, and
// what the platform saw when none is.
struct AdapterTable : reader::AdapterTable {
  // Why no driver could be reached, as the platform saw it before discovery
  // (which may create an empty device root); empty when it cannot tell, or
  // when a driver serves some adapter.
  std::string reachProblem;
};

// Discovery without its trace line on standard output.
AdapterTable DiscoverAdapters(driver::ControllerApi& api);
// The same for one adapter number alone, for a command about that adapter:
// no other adapter is asked, so one that hangs costs it nothing.
AdapterTable DiscoverAdapter(driver::ControllerApi& api, int adapterNumber);
// The table index of the adapter with the given driver number. Throws
// "adapter N not found" when no driver serves it, and the driver's failure
// when the adapter is there but did not answer discovery.
int FindAdapter(const AdapterTable& table, int adapterNumber);

// An adapter the driver serves but whose information request fails, which
// discovery leaves out.
struct FailingAdapter {
  int adapterNumber = 0;
  std::string message;  // One line, with the driver's status.
  std::optional<uint32_t> status;
};
// The adapter numbers discovery found served but not answering.
std::vector<FailingAdapter> FindFailingAdapters(const AdapterTable& table);

using reader::AdapterReport;
using reader::ChannelReport;

// Reads the topology and every attached channel's configuration register;
// throws the first failure.
AdapterReport ReadAdapterReport(driver::ControllerApi& api, const AdapterTable& table, int index);

}  // namespace ctl
