// reader/ holds what every front end reads from an adapter and how: the
// window, velkorctl and the exporter read the adapter table, the port
// topology and the channel configuration registers here, each once, into the
// page model. A read that fails returns what it got and names its first
// failure; each front end decides what that means for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "driver/records.h"
#include "model/page_model.h"

namespace reader {

// An adapter number whose control device opens but that did not answer
// whole: its information request or a host-bus register read failed, or
// timed out.
struct UnansweredAdapter {
  int adapterNumber = -1;
  driver::RequestOutcome outcome;
  // What its information request said, when only a bus register read
  // failed; adapterNumber -1 otherwise.
  driver::AdapterInfo partial{};
};

// The adapters the driver serves, as the window's chooser lists them. Each
// adapter number is asked on its own, bounded by one request timeout: one
// that fails or hangs is named in unanswered and the numbers after it are
// still asked.
struct AdapterTable {
  driver::AdapterInfo records[driver::kAdapterTableSize];
  int count = 0;
  // In adapter-number order.
  std::vector<UnansweredAdapter> unanswered;
  // How many adapter numbers the driver serves: those whose control device
  // opens, answering or not.
  int served = 0;

  // Every served adapter answered whole.
  bool Complete() const { return unanswered.empty(); }
  // The entry of the given adapter number, or nullptr.
  const UnansweredAdapter* Unanswered(int adapterNumber) const;
};

// Discovery, its trace line going wherever the api sends it. Like every read
// here, one operation of the api unless the caller has one open.
AdapterTable DiscoverAdapters(driver::ControllerApi& api);
// The same, asking only the given adapter number (out of range: none).
AdapterTable DiscoverAdapters(driver::ControllerApi& api, int onlyAdapter);

// "adapter 1 did not answer", "reading the host-bus registers of adapter 0
// failed", "adapter 3: the driver failed to report the adapter's
// information", "adapter 3: the driver turned the request away".
std::string UnansweredText(const UnansweredAdapter& adapter);

// Which read of an adapter failed.
enum class ReadStep : uint8_t {
  None,  // Nothing failed.
  Topology,
  ChannelConfig,
};

struct ReadFailure {
  ReadStep step = ReadStep::None;
  int adapterNumber = -1;
  int channel = -1;  // The channel whose register failed, for ChannelConfig.
  // The request that failed, and the driver's status when it gave one.
  driver::RequestOutcome outcome;

  explicit operator bool() const { return step != ReadStep::None; }
};

// "reading the port topology of adapter 0 failed", "reading the channel
// configuration register of adapter 0 channel 3 failed".
std::string FailureText(const ReadFailure& failure);

// One channel as the pages show it, with the devices of its channel page in
// port order.
struct ChannelReport {
  model::ChannelView view;
  std::vector<driver::PortInfo> ports;
};

struct AdapterReport {
  driver::AdapterInfo adapter{};
  std::array<ChannelReport, driver::kChannelCount> channels;
  // The first read that failed. After a topology failure no channel is
  // derived; after a register failure the channels above it are complete
  // and that channel and those below it lack what their registers say
  // (view.configRead is false), as the window leaves them.
  ReadFailure failure;
};

// A device's IDENTIFY data as the topology read received it.
struct IdentifySector {
  int channel = 0;
  int port = 0;  // Its port multiplier port; 0 for a device on the channel itself.
  std::array<uint8_t, driver::kIdentifyLength> data{};
};

// Reads the port topology of records[index], then the configuration register
// of every channel that shows one, from the last channel down, stopping at
// the first failure. portTable, when given, receives the topology as read
// (kPortTableSize entries, zeroed first): the window keeps its own table.
// identified, when given, receives the IDENTIFY data of each device the
// topology read identified (emptied first), so that what the topology does
// not keep of it need not be asked for again.
AdapterReport ReadAdapterReport(driver::ControllerApi& api, const driver::AdapterInfo* records,
                                int index, driver::PortInfo* portTable = nullptr,
                                std::vector<IdentifySector>* identified = nullptr);

// For a report whose topology still holds: takes adapter's fresh record (the
// queue depths) and reads every configuration register again, as
// ReadAdapterReport does.
ReadFailure RefreshChannels(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                            AdapterReport& report);

// The ports of the devices behind the port multiplier on channel, as its
// channel page lists them, read as the topology read reads one multiplier.
// False when the read failed; the api's LastOutcome says why.
bool ReadMultiplierPorts(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                         int channel, std::vector<int>& ports);

// One channel's configuration register.
ReadFailure ReadChannelConfig(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                              int channel, uint32_t& config);

}  // namespace reader
