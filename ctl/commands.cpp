/*
 * Carries out velkorctl's adapter-level requests: it lists adapters, shows one with its channels,
 * changes one channel's queuing or depth, and shows or changes debug masks. Each command starts
 * with a fresh discovery, gathers what it needs into a report or view, and hands that to helpers
 * that render padded columns or one JSON document, as io.json says. The commands that change
 * something check the request against what was read, send it, then read again, so their output is
 * built from the later reading. Nothing is kept between calls, and failures leave as exceptions.
 */
#include "ctl/commands.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <ostream>
#include <vector>

#include "ctl/adapter_report.h"
#include "ctl/output.h"
#include "ctl/velkorctl.h"
#include "driver/names.h"
#include "driver/status_text.h"
#include "model/debug_view.h"
#include "model/formats.h"
#include "model/page_model.h"
#include "model/vocabulary.h"
#include "reader/channel_settings.h"
#include "reader/debug_masks.h"

namespace ctl {

namespace {

std::string AdapterLabel(int adapterNumber) { return "adapter " + std::to_string(adapterNumber); }

// list and show both start an adapter's JSON here; show then adds a "channels" key to the same
// object, so that name must stay free.
Json AdapterJson(const driver::AdapterInfo& adapter) {
  return Json{
      {"adapter", adapter.adapterNumber},
      {"entry", model::AdapterEntryText(adapter)},
      {"deviceId", adapter.deviceId},
      {"revision", adapter.revision},
      {"family", model::FamilyNames(adapter.family).json},
      {"bus", {{"mode", model::BusModeNames(adapter.busMode).json}, {"speed", adapter.busSpeed}}},
      {"baseAddress", adapter.baseAddress},
      {"pciLine", model::PciLineText(adapter)}};
}

// The driver's feature fields are numbers, and only 1 counts as yes; any other value comes out as
// false. A direct device and a port behind a multiplier both go through here, so their JSON has
// the same keys.
Json DeviceJson(const driver::PortInfo& entry) {
  const model::PortRowView row = model::DerivePortRow(entry);
  return Json{
      {"model", TrimEnd(row.modelText)},
      {"speed", entry.speed},
      {"ncq", entry.ncq == 1},
      {"tcq", entry.tcq == 1},
      {"writeCache",
       {{"supported", entry.writeCacheSupported == 1}, {"enabled", entry.writeCacheEnabled == 1}}},
      {"readAhead",
       {{"supported", entry.readAheadSupported == 1}, {"enabled", entry.readAheadEnabled == 1}}},
      {"queuingModes", row.queuingModesText}};
}

// Keys follow what the channel has: a reader of the JSON has to expect speed, device, queuing or
// ports to be missing, while the channel number, the attachment and queueDepth are set for every
// channel.
Json ChannelJson(const ChannelReport& channel) {
  const model::ChannelView& view = channel.view;
  Json json{{"channel", view.channel},
            {"attachment", model::AttachmentNames(view.attached).json},
            {"attachmentValue", view.attached}};
  if (view.hasEntry) {
    json["speed"] = view.entry.speed;
    json["connection"] = view.connectionText;
    if (view.attached == driver::AttachDevice) {
      json["device"] = DeviceJson(view.entry);
    } else {
      // An entry that is not a direct device is taken to describe the multiplier itself; its
      // devices follow under "ports".
      json["portMultiplier"] = {{"productId", view.entry.pmProductId},
                                {"vendorText", view.modelText}};
    }
  }
  if (!view.queuingText.empty()) {
    json["queuing"] = {{"text", view.queuingText},
                       {"on", view.queued},
                       {"switchable", view.switchable},
                       {"config", view.config}};
    // Inside this block the key is set either way: "" says that the channel shows no switching
    // mode, while a missing key says that it has no queuing text.
    json["switching"] = view.showsSwitching ? model::SwitchingNames(view.switching).json : "";
  }
  json["queueDepth"] = view.queueDepth;
  if (view.attached == driver::AttachPortMultiplier) {
    // Starts as an array, so a multiplier without devices gives [] and not a missing key.
    Json ports = Json::array();
    for (const driver::PortInfo& entry : channel.ports) {
      Json port{{"port", entry.pmPort}};
      port.update(DeviceJson(entry));
      ports.push_back(std::move(port));
    }
    json["ports"] = std::move(ports);
  }
  return json;
}

// offered decides first: a feature that is not offered reads "n/a" even when on is true.
std::string OnOff(bool offered, bool on) {
  if (!offered) return "n/a";
  return on ? "on" : "off";
}

// One line of show's channel table. The widths 4, 17, 10, 31, 16, 19 and 9 repeat those of the
// header in ShowCommand and have to change together with them.
void WriteChannelRow(std::ostream& out, const ChannelReport& channel) {
  const model::ChannelView& view = channel.view;
  // set names a channel it cannot change with the same words.
  const std::string& connection = view.attachmentText;
  std::string vendor = view.modelText;
  if (view.attached == driver::AttachDevice) {
    vendor = Printable(TrimEnd(vendor));
  }
  std::string box;
  // The Queuing column reads on or off only where the mode can be switched. A queued channel that
  // cannot be switched shows "fixed", and one without a queuing text stays blank.
  if (!view.queuingText.empty()) {
    box = view.switchable ? (view.queued ? "on" : "off") : "fixed";
  }
  const std::string depth = view.shown ? std::to_string(view.queueDepth) : "";
  std::string row = Pad(std::to_string(view.channel), 4) + Pad(connection, 17) +
                    Pad(view.speedText, 10) + Pad(vendor, 31) + Pad(view.queuingText, 16) +
                    Pad(view.switchingText, 19) + Pad(box, 9) + depth;
  // Blank last columns leave padding behind, which is trimmed from the finished line.
  out << TrimEnd(row) << '\n';
}

// The rows of a channel's own page: the direct device on port 0, or the
// devices behind the port multiplier.
void WritePortRows(std::ostream& out, const ChannelReport& channel) {
  const model::ChannelView& view = channel.view;
  out << "\nChannel #" << view.channel << ":\n";
  // Both sources are named vectors of the same type, so ports refers to one of them without a
  // copy, and direct has to live as long as the loop below.
  const std::vector<driver::PortInfo> direct{view.entry};
  const std::vector<driver::PortInfo>& ports =
      view.attached == driver::AttachDevice ? direct : channel.ports;
  // direct holds exactly one entry, so this can be true only for a port multiplier.
  if (ports.empty()) {
    out << "  (no devices)\n";
    return;
  }
  out << "  " << Pad("PM Port", 9) << Pad("Vendor", 31) << Pad("SATA Gen", 10)
      << Pad("Write Cache", 13) << Pad("Read Ahead", 12) << "Suppported Queuing Modes\n";
  for (const driver::PortInfo& entry : ports) {
    const model::PortRowView row = model::DerivePortRow(entry);
    out << "  " << Pad(std::to_string(entry.pmPort), 9)
        << Pad(Printable(TrimEnd(row.modelText)), 31) << Pad(row.speedText, 10)
        << Pad(OnOff(row.writeCacheOffered, row.writeCacheOn), 13)
        << Pad(OnOff(row.readAheadOffered, row.readAheadOn), 12) << row.queuingModesText << '\n';
  }
}

}  // namespace

// Long by design: each adapter is listed, named as failing or skipped in the order discovery met
// them, in text and JSON alike.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void ListCommand(driver::ControllerApi& api, const OutputStreams& io) {
  const AdapterTable table = DiscoverAdapters(api);
  // Discovery names each adapter number that is served but did not answer;
  // a script must be able to tell it from one that is not there. The others
  // are listed whole.
  const std::vector<FailingAdapter> failing = FindFailingAdapters(table);

  std::vector<CommandError> errors;
  errors.reserve(failing.size());
  for (const FailingAdapter& adapter : failing) {
    errors.emplace_back(kExitRequestFailed, adapter.message, adapter.status);
  }
  // One error line for the whole list, led by the first failure's status.
  std::optional<CommandError> error;
  // Two failures with the texts A and B give the message "A; B" and the status of A. With no
  // failure, error stays empty and the command ends normally.
  if (!errors.empty()) {
    std::string message = errors.front().what();
    for (size_t i = 1; i < errors.size(); ++i) message += std::string("; ") + errors[i].what();
    error.emplace(kExitRequestFailed, message, errors.front().Status());
  }

  // Listed adapters and failing ones in adapter-number order.
  struct Row {
    int number;
    // One of these two pointers is set and the other is null, which is how the output loops tell
    // the rows apart. They point into table and failing, so neither may change while rows is in
    // use.
    const driver::AdapterInfo* adapter;
    const FailingAdapter* failing;
  };
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(table.count) + failing.size());
  // i is a position in records, not an adapter number; the number comes from the record itself.
  for (int i = 0; i < table.count; ++i) {
    rows.push_back({table.records[i].adapterNumber, &table.records[i], nullptr});
  }
  for (const FailingAdapter& adapter : failing)
    rows.push_back({adapter.adapterNumber, nullptr, &adapter});
  // Failing rows were added after the listed ones, so without the sort adapters 0 and 2 with a
  // failing 1 would come out as 0, 2, 1.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.number < b.number; });

  if (io.json) {
    Json adapters = Json::array();
    for (const Row& row : rows) {
      if (row.adapter != nullptr) {
        adapters.push_back(AdapterJson(*row.adapter));
      } else {
        adapters.push_back(Json{{"adapter", row.number},
                                {"error", ErrorJson(row.failing->message, row.failing->status)}});
      }
    }
    Json document{{"adapters", std::move(adapters)}};
    // A failing adapter thus appears twice: in its own row, and in the document's error, which
    // speaks for the whole list.
    if (error) document["error"] = ErrorJson(error->what(), error->Status());
    WriteJson(io.out, document, 2);
    // Has to come before the throw below, which copies error together with this mark.
    if (error) error->SetInJsonDocument();
  } else if (rows.empty()) {
    io.out << "No adapters found.\n";
  } else {
    io.out << Pad("Adapter", 30) << Pad("Family", 18) << "Host Bus\n";
    for (const Row& row : rows) {
      if (row.adapter != nullptr) {
        io.out << Pad(model::AdapterEntryText(*row.adapter), 30)
               << Pad(model::FamilyNames(row.adapter->family).display, 18)
               << model::PciLineText(*row.adapter) << '\n';
      } else {
        // A failure without a status is worded as status 0.
        const uint32_t status = row.failing->status.value_or(0);
        io.out << row.number << " : " << driver::WordsFor(driver::ClassifyFailure(status)).adapter
               << driver::StatusReason(status) << '\n';
      }
    }
  }
  // Thrown last, so that the adapters that did answer are already written, in either format.
  if (error) throw CommandError(*error);
  // A failure adds a row, so an empty list gets here without an error and the command still
  // succeeds. The reason goes to io.err, which keeps it out of the JSON on io.out.
  if (rows.empty()) {
    // Beside the usual line, why no driver could be reached, when the
    // platform can tell.
    if (!table.reachProblem.empty()) io.err << "velkorctl: " << table.reachProblem << '\n';
  }
}

void ShowCommand(driver::ControllerApi& api, int adapterNumber, const OutputStreams& io) {
  const AdapterTable table = DiscoverAdapter(api, adapterNumber);
  // index is the adapter's place in table.records, which need not equal its number.
  const int index = FindAdapter(table, adapterNumber);
  // Everything is read before the first character goes out, so a read that throws leaves no
  // half-written page.
  const AdapterReport report = ReadAdapterReport(api, table, index);

  if (io.json) {
    Json json = AdapterJson(report.adapter);
    Json channels = Json::array();
    for (const ChannelReport& channel : report.channels) channels.push_back(ChannelJson(channel));
    json["channels"] = std::move(channels);
    WriteJson(io.out, json, 2);
    return;
  }
  std::ostream& out = io.out;
  out << model::AdapterEntryText(report.adapter) << "  ("
      << model::FamilyNames(report.adapter.family).display << ")\n";
  out << model::PciLineText(report.adapter) << "\n\n";
  // Column headers are the General page's own.
  out << Pad("Ch", 4) << Pad("Connection", 17) << Pad("Speed", 10) << Pad("Device Vendor", 31)
      << Pad("ATA DMA Mode", 16) << Pad("PM Switching Mode", 19) << Pad("Queuing", 9) << "Depth\n";
  for (const ChannelReport& channel : report.channels) WriteChannelRow(out, channel);
  // A second pass, so that the port tables follow the complete channel table instead of breaking
  // it up. A channel without an entry gets none.
  for (const ChannelReport& channel : report.channels) {
    if (channel.view.hasEntry) WritePortRows(out, channel);
  }
}

namespace {

// Every channel as known, the one asked changed: set sends only what differs,
// so only that channel's request goes out.
template <typename Value>
void AskOneChannel(const Value (&known)[driver::kChannelCount], uint32_t channel, Value value,
                   Value (&wanted)[driver::kChannelCount]) {
  // With 8, 16, 31 known on the first three channels and 4 asked for channel 1, wanted becomes 8,
  // 4, 31 and differs in that one place. channel has to be below kChannelCount.
  std::copy(std::begin(known), std::end(known), std::begin(wanted));
  wanted[channel] = value;
}

}  // namespace

// Long by design: queuing and depth are checked against what the channel takes, sent, and read
// back, each step with its own failure.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void SetCommand(driver::ControllerApi& api, const SetRequest& request, const OutputStreams& io) {
  const std::string where =
      AdapterLabel(request.adapterNumber) + " channel " + std::to_string(request.channel);
  const AdapterTable table = DiscoverAdapter(api, request.adapterNumber);
  const int index = FindAdapter(table, request.adapterNumber);
  const driver::AdapterInfo& adapter = table.records[index];
  // request.channel indexes the per-channel arrays from here on and relies on the range check made
  // before the command is called.
  const int32_t attached = adapter.attached[request.channel];
  if (!model::TakesSetting(attached)) {
    // show names the channel with the same words.
    FailRequest(where + ": " + model::AttachmentText(attached) +
                ", so there is no setting to change");
  }

  // Everything the request depends on is read and checked before the first
  // setting goes out, so a refused request changes nothing.
  const auto number = static_cast<uint32_t>(request.adapterNumber);
  const auto channel = static_cast<uint32_t>(request.channel);
  // Read for all channels, not just the one asked: SendQueuing below is given the present state of
  // each.
  const AdapterReport report = ReadAdapterReport(api, table, index);
  const ChannelReport& current = report.channels[channel];
  const bool switchable = current.view.switchable;
  // An absent queuingOn asks for nothing, while a present false asks for off. Asking for on where
  // queuing is already on passes the check but sends nothing.
  bool sendQueuing = false;
  if (request.queuingOn) {
    if (!switchable) {
      FailRequest(where + ": the device offers no queuing mode this adapter can switch");
    }
    sendQueuing = current.view.queued != *request.queuingOn;
  }
  // If 16 is asked and discovery read 31, the depth is sent; if it read 16, or no depth was asked,
  // it is not.
  const bool sendDepth =
      request.queueDepth && *request.queueDepth != adapter.queueDepth[request.channel];

  Json sent = Json::array();
  if (sendQueuing) {
    // Since sendQueuing is true, known and wanted end up differing at exactly this channel.
    bool known[driver::kChannelCount] = {};
    for (int c = 0; c < driver::kChannelCount; ++c) known[c] = report.channels[c].view.queued;
    bool wanted[driver::kChannelCount] = {};
    AskOneChannel(known, channel, *request.queuingOn, wanted);
    const std::vector<reader::RefusedSetting> refused =
        reader::SendQueuing(api, number, wanted, known);
    // One differing channel means one request, so front() is the refusal of this channel.
    if (!refused.empty()) {
      throw DriverFailure(std::string("switching queuing ") + (*request.queuingOn ? "on" : "off") +
                              " on " + where + " failed",
                          refused.front().outcome.status);
    }
    sent.push_back("queuing");
  }
  if (sendDepth) {
    // A copy that may be modified; the record in table stays as discovery read it.
    driver::AdapterInfo record = adapter;
    int known[driver::kChannelCount] = {};
    std::copy(std::begin(record.queueDepth), std::end(record.queueDepth), std::begin(known));
    int wanted[driver::kChannelCount] = {};
    AskOneChannel(known, channel, *request.queueDepth, wanted);
    const std::vector<reader::RefusedSetting> refused =
        reader::SendQueueDepths(api, record, wanted, known);
    if (!refused.empty()) {
      // Queuing goes first and is not switched back when the depth is refused, so the message has
      // to say that the first half went through.
      throw DriverFailure(
          "setting queue depth " + std::to_string(*request.queueDepth) + " on " + where + " failed",
          refused.front().outcome.status, sendQueuing ? "; queuing was already switched" : "");
    }
    sent.push_back("queueDepth");
  }

  // What the adapter reports afterwards: the depth from its information,
  // queuing from the channel configuration register.
  const reader::ChannelSettings now =
      reader::ReadChannelSettings(api, request.adapterNumber, request.channel, switchable);
  // The new table is put into the base part of ctl's own table type, so that FindAdapter can judge
  // the adapter just as it did at the start.
  if (!now.answered) {
    AdapterTable after;
    static_cast<reader::AdapterTable&>(after) = now.table;
    FindAdapter(after, request.adapterNumber);
  }
  if (now.failure) throw DriverFailure(now.failure);
  const uint32_t config = now.config;
  const model::QueuingMode queuing = now.queuing;
  const bool queuedNow = model::Queued(queuing);
  const std::string queuingText = model::QueuingModeText(queuing);
  const int32_t depthNow = now.queueDepth;

  // The driver may accept a setting and still not apply it (a port
  // multiplier whose devices offer no queuing mode stays normal): what the
  // adapter reports decides.
  std::string mismatch;
  // Compared even when nothing was sent, because this reading is newer than the one that decided
  // what to send.
  if (request.queuingOn && queuedNow != *request.queuingOn) {
    mismatch = std::string("queuing ") + (*request.queuingOn ? "on" : "off") + " was asked";
  }
  // Queuing on and depth 16 asked, but off and 31 reported, gives "queuing on was asked and queue
  // depth 16 was asked"; the error then adds the reported values.
  if (request.queueDepth && depthNow != *request.queueDepth) {
    mismatch += std::string(mismatch.empty() ? "" : " and ") + "queue depth " +
                std::to_string(*request.queueDepth) + " was asked";
  }
  std::optional<CommandError> error;
  if (!mismatch.empty()) {
    error.emplace(kExitRequestFailed, where + ": " + mismatch + ", but the adapter reports " +
                                          queuingText + " (queuing " + (queuedNow ? "on" : "off") +
                                          "), queue depth " + std::to_string(depthNow));
  }

  if (io.json) {
    Json document{{"adapter", request.adapterNumber},
                  {"channel", request.channel},
                  {"sent", std::move(sent)},
                  {"queuing",
                   {{"text", queuingText},
                    {"on", queuedNow},
                    {"switchable", switchable},
                    {"config", config}}},
                  {"queueDepth", depthNow}};
    if (error) {
      // No status goes with this error: the driver refused nothing, the reading just differs from
      // the request.
      document["error"] = ErrorJson(error->what(), std::nullopt);
      error->SetInJsonDocument();
    }
    WriteJson(io.out, document, 2);
    if (error) throw CommandError(*error);
    return;
  }
  // In text mode a mismatch leaves io.out empty, so the line below means that the adapter reports
  // what was asked.
  if (error) throw CommandError(*error);
  io.out << where << ": " << queuingText << " (queuing " << (queuedNow ? "on" : "off")
         << "), queue depth " << depthNow;
  // sent is still whole here: only the JSON branch moves from it, and that branch has returned or
  // thrown.
  if (sent.empty()) io.out << " (unchanged, nothing sent)";
  io.out << '\n';
}

namespace {

using model::DebugView;

// Called once for the present masks and again after a change, so what is printed comes from the
// driver and not from the mask computed here.
DebugView ReadDebugView(driver::ControllerApi& api, int adapterNumber) {
  driver::DebugMaskBlock block{};
  if (!api.ReadDebugMasks(static_cast<uint32_t>(adapterNumber), block)) {
    throw DriverFailure(api,
                        "reading the debug masks of " + AdapterLabel(adapterNumber) + " failed");
  }
  return model::DeriveDebugView(block);
}

// Bits that belong to no flag are skipped, so a mask can be nonzero while its list of names is
// empty.
Json FlagsOn(const DebugView& view, uint32_t mask) {
  Json names = Json::array();
  for (int i = 0; i < view.flagCount; ++i) {
    if (DebugView::FlagOn(mask, i)) names.push_back(view.flagNames[static_cast<size_t>(i)]);
  }
  return names;
}

Json DebugJson(int adapterNumber, const DebugView& view) {
  Json modules = Json::array();
  for (int m = 0; m < view.moduleCount; ++m) {
    const auto slot = static_cast<size_t>(m);
    modules.push_back(Json{{"index", m},
                           {"name", view.moduleNames[slot]},
                           {"mask", view.moduleMasks[slot]},
                           {"flags", FlagsOn(view, view.moduleMasks[slot])}});
  }
  // A flag in the union is on in at least one module, not necessarily in all of them.
  const uint32_t all = view.UnionMask();
  return Json{{"adapter", adapterNumber},
              {"debugMessages", view.HasDebugMessages()},
              {"flags", view.flagNames},
              {"modules", std::move(modules)},
              {"allModules", {{"mask", all}, {"flags", FlagsOn(view, all)}}}};
}

void WriteDebugText(std::ostream& out, int adapterNumber, const DebugView& view) {
  if (!view.HasDebugMessages()) {
    out << AdapterLabel(adapterNumber) << ": " << model::kNoDebugMessagesText << '\n';
    return;
  }
  out << AdapterLabel(adapterNumber) << ": " << view.flagCount << " debug flags, "
      << view.moduleCount << " modules\n";
  // The first column fits the row for all modules as well as the longest module name, plus two
  // spaces: a longest text of 11 characters gives a width of 13.
  size_t nameWidth = std::string(model::kAllModulesText).size();
  for (const std::string& name : view.moduleNames) nameWidth = std::max(nameWidth, name.size());
  nameWidth += 2;
  std::vector<size_t> flagWidths;
  std::string header = Pad("Module", nameWidth) + Pad("Mask", 12);
  for (const std::string& flag : view.flagNames) {
    const std::string shown = Printable(flag);
    // A column needs room for its "x" or "-" even if the flag's name is empty: a flag of 5 letters
    // gets width 7, an empty one 3.
    flagWidths.push_back(std::max<size_t>(shown.size(), 1) + 2);
    header += Pad(shown, flagWidths.back());
  }
  out << TrimEnd(header) << '\n';
  // Looks up flagWidths by flag index, so flagNames must have at least flagCount entries. The
  // union row and the module rows share it, which keeps their columns aligned.
  auto writeRow = [&](const std::string& name, uint32_t mask) {
    std::string row = Pad(Printable(name), nameWidth) + Pad(Hex32(mask), 12);
    for (int i = 0; i < view.flagCount; ++i) {
      row += Pad(DebugView::FlagOn(mask, i) ? "x" : "-", flagWidths[static_cast<size_t>(i)]);
    }
    out << TrimEnd(row) << '\n';
  };
  writeRow(model::kAllModulesText, view.UnionMask());
  for (int m = 0; m < view.moduleCount; ++m) {
    writeRow(view.moduleNames[static_cast<size_t>(m)], view.moduleMasks[static_cast<size_t>(m)]);
  }
}

// Names typed in a shell match the driver's whatever their case.
bool SameName(const std::string& a, const std::string& b) {
  // The size test comes first: it keeps std::equal inside b and stops a prefix from matching. The
  // casts are needed because std::tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += Printable(name);
  }
  return joined;
}

// Collects every flag that a name matches: with the flags Error, Trace and error, the name "ERROR"
// gives bits 0 and 2, so 0x5. An empty list gives 0, and one unknown name ends the command.
uint32_t BitsNamed(const DebugView& view, const std::vector<std::string>& names,
                   int adapterNumber) {
  uint32_t bits = 0;
  for (const std::string& name : names) {
    uint32_t found = 0;
    for (int i = 0; i < view.flagCount; ++i) {
      // 1U keeps the shift unsigned, so flag 31 is a valid bit too.
      if (SameName(view.flagNames[static_cast<size_t>(i)], name)) found |= 1U << i;
    }
    if (found == 0) {
      FailRequest(AdapterLabel(adapterNumber) + ": debug flag \"" + Printable(name) +
                  "\" not found; the flags are " + JoinedNames(view.flagNames));
    }
    bits |= found;
  }
  return bits;
}

}  // namespace

// Long by design: showing and changing the masks share the module and flag lookups, each with its
// own message.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void DebugCommand(driver::ControllerApi& api, const DebugRequest& request,
                  const OutputStreams& io) {
  const AdapterTable table = DiscoverAdapter(api, request.adapterNumber);
  // Called for its check alone; the index is not needed here.
  FindAdapter(table, request.adapterNumber);
  DebugView view = ReadDebugView(api, request.adapterNumber);

  // Stays null unless a module was named, which is how the JSON branch knows whether to add
  // "change".
  Json change;
  if (request.module) {
    const std::string where = AdapterLabel(request.adapterNumber);
    if (!view.HasDebugMessages()) FailRequest(where + ": the driver reports No Debug Messages");
    // Tested before the module names, so "all" means every module even if the driver had a module
    // of that name.
    const bool all = SameName(*request.module, "all");
    int module = 0;
    if (!all) {
      // The first match wins; reaching moduleCount means that there was none.
      while (module < view.moduleCount &&
             !SameName(view.moduleNames[static_cast<size_t>(module)], *request.module)) {
        ++module;
      }
      if (module == view.moduleCount) {
        FailRequest(where + ": debug module \"" + Printable(*request.module) +
                    "\" not found; the modules are " + JoinedNames(view.moduleNames) +
                    ", or all for every module");
      }
    }
    // Both lists are resolved before anything is written, so one unknown flag leaves the masks as
    // they were.
    const uint32_t setBits = BitsNamed(view, request.setFlags, request.adapterNumber);
    const uint32_t clearBits = BitsNamed(view, request.clearFlags, request.adapterNumber);
    // As on the page, the new mask is what the flag boxes show for the chosen
    // module (the union for all modules), changed by the named flags; bits
    // without a flag are dropped.
    const uint32_t shown = view.ShownMask(all ? 0 : module + 1) & view.FlagBits();
    // Clearing comes last, so a flag named in both lists ends up off: shown 0x5, set 0x2 and clear
    // 0x1 give 0x7, then 0x6.
    const uint32_t mask = (shown | setBits) & ~clearBits;

    // A half-open range: module 3 alone is 3 to 4. With all, each module is sent the same mask, so
    // differing ones end up alike: 0x1 and 0x4 show as 0x5, and setting 0x2 sends 0x7 to both.
    const int first = all ? 0 : module;
    const int end = all ? view.moduleCount : module + 1;
    const int refusing =
        reader::WriteDebugMask(api, static_cast<uint32_t>(request.adapterNumber), first, end, mask);
    // refusing is the index of the module whose write failed, negative when none did. Modules
    // earlier in the range keep the new mask.
    if (refusing >= 0) {
      const std::string& name = view.moduleNames[static_cast<size_t>(refusing)];
      throw DriverFailure(
          api,
          "setting the debug mask of module \"" + Printable(name) + "\" on " + where + " failed",
          refusing > first ? "; the modules before it took the new mask" : "");
    }
    Json sentTo = Json::array();
    for (int m = first; m < end; ++m) sentTo.push_back(view.moduleNames[static_cast<size_t>(m)]);
    change =
        Json{{"module", all ? std::string("all") : view.moduleNames[static_cast<size_t>(module)]},
             {"mask", mask},
             {"sentTo", std::move(sentTo)}};
    // change holds the mask that was sent, while this view holds what the driver reports now, so
    // the output can show both.
    view = ReadDebugView(api, request.adapterNumber);
  }

  if (io.json) {
    Json json = DebugJson(request.adapterNumber, view);
    if (!change.is_null()) json["change"] = std::move(change);
    WriteJson(io.out, json, 2);
    return;
  }
  WriteDebugText(io.out, request.adapterNumber, view);
}

}  // namespace ctl
