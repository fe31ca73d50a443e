// What the General page's row and the page of one channel show, derived from
// the adapter record, the port entries and the channel configuration
// register. The window fills its widgets from a ChannelView, velkorctl prints
// one and the exporter labels its series from one, so all three show a
// channel the same way.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "driver/records.h"
#include "model/formats.h"

namespace model {

// Whether a channel takes the per-channel settings (queuing and queue depth),
// and so has a page: a device or a port multiplier is attached.
bool TakesSetting(int32_t attached);

// The queuing mode a channel is in.
enum class QueuingMode : uint8_t { Ncq, Tcq, Normal };
// Every mode, in the order the exporter lists them.
constexpr QueuingMode kQueuingModes[] = {QueuingMode::Ncq, QueuingMode::Tcq, QueuingMode::Normal};
// What the configuration register says: NCQ wins over TCQ.
QueuingMode QueuingModeFromConfig(uint32_t channelConfig);
// The General page's words, which velkorctl prints too: "NCQ Queuing",
// "TCQ Queuing", "Normal Queuing".
const char* QueuingModeText(QueuingMode mode);
// The exporter's label value: "ncq", "tcq", "normal".
const char* QueuingModeLabel(QueuingMode mode);
inline bool Queued(QueuingMode mode) { return mode != QueuingMode::Normal; }

// A device's row on a channel page.
struct PortRowView {
  std::string modelText;  // The model byte for byte, as the driver wrote it.
  std::string speedText;
  std::string queuingModesText;
  bool writeCacheOffered = false;  // The box is enabled.
  bool writeCacheOn = false;       // The box is checked.
  bool readAheadOffered = false;
  bool readAheadOn = false;
};
PortRowView DerivePortRow(const driver::PortInfo& entry);

// What a fill does to a row of a channel page.
enum class RowFill {
  Keep,   // Left as it is.
  Show,   // Shows the entry entryIndex.
  Clear,  // Emptied and disabled.
};
struct PortRowSlot {
  RowFill fill = RowFill::Keep;
  int entryIndex = -1;  // Index into the port table, for RowFill::Show.
};

struct ChannelView {
  int channel = 0;
  int32_t attached = driver::AttachNone;
  bool shown = false;  // TakesSetting: a device or a port multiplier is attached.
  // The direct device's or the port multiplier's own entry.
  bool hasEntry = false;
  int entryIndex = -1;
  driver::PortInfo entry{};

  // The General page's row; empty where the page shows nothing.
  std::string connectionText;  // "Direct" or "Port Multiplier".
  std::string attachmentText;  // What the attachment word says, for any channel.
  std::string speedText;
  std::string modelText;  // Device model byte for byte, or the multiplier's identity.

  // The queue depth the adapter reports, as it stands: the window's chooser
  // shows it only where model::QueueDepthIndex finds it (1..31), velkorctl
  // and the exporter print it whatever it is.
  int32_t queueDepth = 0;

  // The page reads the channel configuration register for the queuing box.
  bool readsConfig = false;
  bool configRead = false;                        // ApplyConfig ran: the fields below it set.
  bool switchable = false;                        // The queuing box is enabled.
  QueuingMode queuingMode = QueuingMode::Normal;  // Set by ApplyConfig.
  bool queued = false;                            // The queuing box is checked; set by ApplyConfig.
  std::string queuingText;      // Set by ApplyConfig; empty without a register read.
  bool showsSwitching = false;  // Second family port multipliers only.
  SwitchingMode switching = SwitchingMode::CommandBased;  // Set by ApplyConfig.
  std::string switchingText;                              // Set by ApplyConfig when showsSwitching.
  uint32_t config = 0;

  // The channel page's rows, by port; row PmControlPort never shows a device.
  std::array<PortRowSlot, driver::kPmPortsPerChannel> rows{};
};

// Everything that needs no register read. ports holds count entries.
ChannelView DeriveChannel(const driver::AdapterInfo& adapter, int channel,
                          const driver::PortInfo* ports, int count);

// The queuing mode a channel shows: the register's, or normal queuing when
// the channel's queuing cannot be switched.
QueuingMode ShownQueuing(bool switchable, uint32_t channelConfig);

// Completes view with what the channel configuration register says.
void ApplyConfig(ChannelView& view, uint32_t channelConfig);

}  // namespace model
