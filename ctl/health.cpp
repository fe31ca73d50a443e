/*
 * Reports on one ATA device: its identity, its SMART health, or its two caches, which it can also
 * switch. Each command first turns the request into a DeviceTarget, which settles adapter, channel
 * and port before any ATA command, and then reads the IDENTIFY data, whose fields decide whether
 * the rest of the request is possible. The results are collected in a JSON document that starts
 * with the device's place, and the text output is written from the same data. A problem found in
 * the results is added to that document before it is thrown, so a script still gets the data that
 * was read.
 */
#include "ctl/health.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "ata/cache_switch.h"
#include "ata/health.h"
#include "ata/identify_data.h"
#include "ata/requests.h"
#include "ata/smart_data.h"
#include "ctl/adapter_report.h"
#include "ctl/output.h"
#include "ctl/velkorctl.h"
#include "model/formats.h"
#include "reader/adapter_reader.h"

namespace ctl {

namespace {

// What ResolveDevice found: address goes to the ATA calls, where into the messages. where gains
// its port part only behind a port multiplier, since a direct device is named by its channel
// alone.
struct DeviceTarget {
  ata::DeviceAddress address;
  bool behindPortMultiplier = false;
  std::string where;  // "adapter 0 channel 1 port 2", for every line about the device.
};

std::string ChannelLabel(int adapterNumber, int channel) {
  return "adapter " + std::to_string(adapterNumber) + " channel " + std::to_string(channel);
}

// Finds the device the request names, checking everything that needs no
// ATA command: the adapter, what the channel holds, and the port.
DeviceTarget ResolveDevice(driver::ControllerApi& api, const DeviceRequest& request) {
  const AdapterTable table = DiscoverAdapter(api, request.adapterNumber);
  // adapter refers into table, so table has to stay alive for the whole function.
  const driver::AdapterInfo& adapter = table.records[FindAdapter(table, request.adapterNumber)];
  const std::string channelLabel = ChannelLabel(request.adapterNumber, request.channel);
  DeviceTarget target;
  target.address.adapterNumber = static_cast<uint32_t>(request.adapterNumber);
  target.address.channel = request.channel;
  target.where = channelLabel;
  const int32_t attached = adapter.attached[request.channel];

  if (attached == driver::AttachDevice) {
    // Port 0 is accepted and means the same as no port; another number is refused. address.pmPort
    // keeps its default in both accepted cases.
    if (request.port && *request.port != 0) {
      FailRequest(channelLabel + ": the device is attached directly, so there is no port " +
                  std::to_string(*request.port) + " (leave the port out)");
    }
    return target;
  }
  // Past this check the channel holds a port multiplier.
  if (attached != driver::AttachPortMultiplier) {
    FailRequest(channelLabel + ": " + model::AttachmentText(attached) + ", so there is no device");
  }

  target.behindPortMultiplier = true;
  std::vector<int> devicePorts;
  // The list serves the port check and the messages alike: devices on 0, 2 and 3 give "devices are
  // on ports 0, 2, 3". That is why it is read even before a missing port is refused.
  if (!reader::ReadMultiplierPorts(api, adapter, request.channel, devicePorts)) {
    throw DriverFailure(api, "reading the port multiplier on " + channelLabel + " failed");
  }
  std::string ports;
  for (const int devicePort : devicePorts) {
    ports += (ports.empty() ? "" : ", ") + std::to_string(devicePort);
  }
  const std::string devicesAre =
      ports.empty() ? "it has no devices" : "devices are on ports " + ports;
  // FailRequest does not return, and the dereference of request.port below depends on that.
  if (!request.port) {
    FailRequest(channelLabel + ": a port multiplier; name the device's port (" + devicesAre + ")");
  }
  const int port = *request.port;
  target.address.pmPort = port;
  target.where = channelLabel + " port " + std::to_string(port);
  // Tested ahead of the search, so that this port gets its own explanation and not "no device on
  // this port".
  if (port == driver::PmControlPort) {
    FailRequest(target.where + ": the port multiplier's own control port, not a device (" +
                devicesAre + ")");
  }
  if (std::find(devicePorts.begin(), devicePorts.end(), port) != devicePorts.end()) return target;
  FailRequest(target.where + ": no device on this port (" + devicesAre + ")");
}

// Only a failed read throws here. A wrong checksum comes back in info.integrity, which
// IdentifyCommand turns into an error once the fields are written.
ata::IdentifyInfo ReadIdentify(driver::ControllerApi& api, const DeviceTarget& target) {
  ata::IdentifyInfo info;
  if (!ata::ReadIdentifyInfo(api, target.address, info)) {
    throw DriverFailure(api, "IDENTIFY DEVICE on " + target.where + " failed");
  }
  return info;
}

// The keys that open the documents of identify, smart and cache. Callers merge or set their own
// keys in the same object, where one of the same name would replace these.
Json PlaceJson(const DeviceRequest& request, const DeviceTarget& target) {
  return Json{{"adapter", request.adapterNumber},
              {"channel", request.channel},
              {"port", target.address.pmPort},
              {"behindPortMultiplier", target.behindPortMultiplier}};
}

Json FeatureJson(const ata::FeatureState& feature) {
  return Json{{"supported", feature.supported}, {"enabled", feature.enabled}};
}

// enabled counts only for a supported feature. FeatureJson differs in this: it passes both values
// on as they are.
std::string FeatureText(const ata::FeatureState& feature) {
  if (!feature.supported) return "not supported";
  return feature.enabled ? "supported, on" : "supported, off";
}

// A state other than these two reads as "not reported", so a missing checksum is not presented as
// a valid one.
const char* IntegrityName(ata::IntegrityState state) {
  switch (state) {
    case ata::IntegrityState::Valid:
      return "valid";
    case ata::IntegrityState::Invalid:
      return "invalid";
    default:
      return "not reported";
  }
}

// "160.0 GB" in decimal units, as drives are sold.
std::string CapacityText(uint64_t bytes) {
  // Large enough for any uint64_t: the highest value prints as 18446744.07 TB.
  char text[32];
  // 160,041,885,696 bytes become 160.04 and print as "160.0 GB"; 2,000,398,934,016 become 2000.4
  // and print as "2.00 TB".
  const double gigabytes = static_cast<double>(bytes) / 1e9;
  if (gigabytes >= 1000.0) {
    (void)std::snprintf(text, sizeof text, "%.2f TB", gigabytes / 1000.0);
  } else {
    (void)std::snprintf(text, sizeof text, "%.1f GB", gigabytes);
  }
  return text;
}

// One entry for each generation flag that is set, lowest generation first. An empty result is how
// the text output knows to write "not reported".
std::vector<const char*> SataSpeeds(const ata::IdentifyInfo& info) {
  std::vector<const char*> speeds;
  if (info.sataGen1) speeds.push_back(ata::SataGenerationName(1));
  if (info.sataGen2) speeds.push_back(ata::SataGenerationName(2));
  if (info.sataGen3) speeds.push_back(ata::SataGenerationName(3));
  return speeds;
}

std::string JoinTexts(const std::vector<const char*>& texts) {
  std::string joined;
  for (const char* text : texts) joined += (joined.empty() ? "" : ", ") + std::string(text);
  return joined;
}

// The device's strings go in as they were read, while WriteIdentifyText passes the same ones
// through Printable for the terminal.
Json IdentifyJson(const ata::IdentifyInfo& info) {
  Json speeds = Json::array();
  for (const char* speed : SataSpeeds(info)) speeds.push_back(speed);
  return Json{{"model", info.model},
              {"serial", info.serial},
              {"firmware", info.firmware},
              {"capacity",
               {{"sectors", info.sectors},
                {"bytes", info.CapacityBytes()},
                {"lba28Sectors", info.lba28Sectors},
                {"lba48Sectors", info.lba48Sectors},
                {"logicalSectorSize", info.logicalSectorSize},
                {"physicalSectorSize", info.physicalSectorSize}}},
              {"ataMajorVersion",
               {{"number", info.ataMajorVersion},
                {"name", ata::AtaMajorVersionName(info.ataMajorVersion)}}},
              {"sata",
               {{"generation", info.sataGeneration},
                {"speed", ata::SataGenerationName(info.sataGeneration)},
                {"speeds", std::move(speeds)}}},
              {"ncq", {{"supported", info.ncq}, {"depth", info.ncqDepth}}},
              {"tcq", info.tcq},
              {"writeCache", FeatureJson(info.writeCache)},
              {"lookAhead", FeatureJson(info.lookAhead)},
              {"smart", FeatureJson(info.smart)},
              {"security",
               {{"supported", info.security.supported},
                {"enabled", info.security.enabled},
                {"locked", info.securityLocked},
                {"frozen", info.securityFrozen},
                {"countExpired", info.securityCountExpired},
                {"levelMaximum", info.securityLevelMaximum}}},
              {"integrity", IntegrityName(info.integrity)}};
}

// The colon is added before padding, so it counts towards the 20 columns: "Model:" takes 6 of
// them.
void WriteField(std::ostream& out, const char* name, const std::string& value) {
  out << Pad(std::string(name) + ":", 20) << value << '\n';
}

void WriteIdentifyText(std::ostream& out, const DeviceTarget& target,
                       const ata::IdentifyInfo& info) {
  out << target.where << ":\n";
  WriteField(out, "Model", Printable(info.model));
  WriteField(out, "Serial number", Printable(info.serial));
  WriteField(out, "Firmware revision", Printable(info.firmware));
  std::string capacity =
      std::to_string(info.sectors) + " sectors (" + CapacityText(info.CapacityBytes()) + ")";
  // A nonzero 48-bit count is what marks the device as 48-bit; the number printed before it is
  // info.sectors either way.
  capacity += info.lba48Sectors != 0 ? ", 48-bit LBA" : ", 28-bit LBA";
  WriteField(out, "Capacity", capacity);
  WriteField(out, "Sector size",
             std::to_string(info.logicalSectorSize) + " bytes logical, " +
                 std::to_string(info.physicalSectorSize) + " bytes physical");
  // An empty name means that the version could not be named, and the field then says so instead of
  // staying blank.
  const std::string version = ata::AtaMajorVersionName(info.ataMajorVersion);
  WriteField(out, "ATA version", version.empty() ? "not reported" : version);
  const std::vector<const char*> speeds = SataSpeeds(info);
  // Without any supported speed the generation is not looked at.
  WriteField(out, "SATA",
             speeds.empty() ? "not reported"
                            : std::string(ata::SataGenerationName(info.sataGeneration)) +
                                  " (supports " + JoinTexts(speeds) + ")");
  WriteField(out, "NCQ",
             info.ncq ? "supported, depth " + std::to_string(info.ncqDepth) : "not supported");
  WriteField(out, "TCQ", info.tcq ? "supported" : "not supported");
  WriteField(out, "Write cache", FeatureText(info.writeCache));
  WriteField(out, "Look-ahead", FeatureText(info.lookAhead));
  WriteField(out, "SMART", FeatureText(info.smart));
  WriteField(out, "Security", ata::SecurityStateText(info));
  WriteField(out, "Checksum", IntegrityName(info.integrity));
}

// Text and JSON carry the same failure: in the document as "error", then
// thrown for the exit status and the line on standard error.
[[noreturn]] void FailAfterDocument(const OutputStreams& io, Json document, CommandError error) {
  // In text mode the document is dropped, and the throw alone carries the error.
  if (io.json) {
    document["error"] = ErrorJson(error.what(), error.Status());
    WriteJson(io.out, document, 2);
    // The mark is set before the throw, so that whoever catches the error can tell that the
    // document holds it already.
    error.SetInJsonDocument();
  }
  throw error;
}

}  // namespace

void IdentifyCommand(driver::ControllerApi& api, const DeviceRequest& request,
                     const OutputStreams& io) {
  const DeviceTarget target = ResolveDevice(api, request);
  const ata::IdentifyInfo info = ReadIdentify(api, target);
  Json document = PlaceJson(request, target);
  document.update(IdentifyJson(info));
  // Written before the checksum is judged, so the fields are shown even when the command then
  // fails.
  if (!io.json) WriteIdentifyText(io.out, target, info);
  if (info.integrity == ata::IntegrityState::Invalid) {
    FailAfterDocument(io, std::move(document),
                      CommandError(kExitRequestFailed,
                                   target.where + ": the IDENTIFY data's checksum is wrong, so the "
                                                  "fields may be corrupt"));
  }
  // Reached only when the checksum was not found wrong. Otherwise FailAfterDocument has written
  // the document, so it goes out exactly once.
  if (io.json) WriteJson(io.out, document, 2);
}

namespace {

// "-" suits the text table; SmartJson tests for Never itself and writes "never" instead.
const char* WhenFailedName(ata::WhenFailed when) {
  switch (when) {
    case ata::WhenFailed::Now:
      return "now";
    case ata::WhenFailed::Past:
      return "past";
    default:
      return "-";
  }
}

const char* ChecksumName(ata::ChecksumState state) {
  switch (state) {
    case ata::ChecksumState::Valid:
      return "valid";
    case ata::ChecksumState::Invalid:
      return "invalid";
    default:
      return "truncated";
  }
}

// These words are for JSON. WriteSmartText words the same outcomes on its own, so a change here
// does not reach the text output.
const char* VerdictName(ata::SmartVerdict verdict) {
  switch (verdict) {
    case ata::SmartVerdict::Healthy:
      return "passed";
    case ata::SmartVerdict::ThresholdExceeded:
      return "failing";
    default:
      return "unknown";
  }
}

std::string Hex16(uint16_t value) {
  // "0x", four digits and the terminator take 7 of the 8 characters, whatever the value: 51
  // becomes 0x0033.
  char text[8];
  (void)std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned int>(value));
  return text;
}

// An absent threshold prints as "---", which keeps it apart from a threshold of zero, printed as
// "000".
std::string Threshold3(const std::optional<uint8_t>& threshold) {
  if (!threshold) return "---";
  char text[8];
  (void)std::snprintf(text, sizeof text, "%03u", static_cast<unsigned int>(*threshold));
  return text;
}

// Zeros fill the value up to three digits, which is enough for 255: 7 prints as 007.
std::string Value3(uint8_t value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%03u", static_cast<unsigned int>(value));
  return text;
}

// Values that the drive did not give, such as a threshold or the temperature, become null, so a
// script can tell them from zero.
Json SmartJson(ata::SmartVerdict verdict, const ata::SmartTable& table) {
  Json attributes = Json::array();
  Json failingNow = Json::array();
  Json failedInPast = Json::array();
  for (const ata::SmartAttribute& a : table.attributes) {
    attributes.push_back(
        Json{{"id", a.id},
             {"name", ata::SmartAttributeName(a.id)},
             {"flags", a.flags},
             {"prefailure", a.Prefailure()},
             {"online", a.Online()},
             {"value", a.value},
             {"worst", a.worst},
             {"threshold", a.threshold ? Json(*a.threshold) : Json(nullptr)},
             {"raw", a.raw},
             {"whenFailed",
              a.whenFailed == ata::WhenFailed::Never ? "never" : WhenFailedName(a.whenFailed)}});
    // These two lists go by whenFailed alone, so failingNow can hold an attribute that is not
    // pre-failure. The healthBits that SmartCommand adds come from AssessHealth's findings
    // instead.
    if (a.whenFailed == ata::WhenFailed::Now) failingNow.push_back(a.id);
    if (a.whenFailed == ata::WhenFailed::Past) failedInPast.push_back(a.id);
  }
  return Json{
      {"health", VerdictName(verdict)},
      {"temperature", table.temperatureCelsius ? Json(*table.temperatureCelsius) : Json(nullptr)},
      {"revision", table.revision},
      {"checksums",
       {{"data", ChecksumName(table.dataChecksum)},
        {"thresholds", ChecksumName(table.thresholdsChecksum)}}},
      {"attributes", std::move(attributes)},
      {"failingNow", std::move(failingNow)},
      {"failedInPast", std::move(failedInPast)}};
}

void WriteSmartText(std::ostream& out, const DeviceTarget& target, const ata::IdentifyInfo& info,
                    ata::SmartVerdict verdict, const ata::DriveHealth& health,
                    const ata::SmartTable& table) {
  out << target.where << ": " << Printable(info.model) << " (serial " << Printable(info.serial)
      << ")\n";
  // The SMART health line repeats the drive's own verdict, while the Assessment line after it
  // gives the state that AssessHealth reached from the report.
  const char* healthText = verdict == ata::SmartVerdict::Healthy ? "PASSED"
                           : verdict == ata::SmartVerdict::ThresholdExceeded
                               ? "FAILING (the drive reports a threshold exceeded)"
                               : "not reported";
  out << "SMART health: " << healthText << '\n';
  out << "Assessment:   " << ata::HealthStateText(health.state) << '\n';
  out << "Temperature:  "
      << (table.temperatureCelsius ? std::to_string(*table.temperatureCelsius) + " C"
                                   : std::string("not reported"))
      << '\n';
  out << "Checksums:    data " << ChecksumName(table.dataChecksum) << ", thresholds "
      << ChecksumName(table.thresholdsChecksum) << "\n\n";
  // The widths here have to match those in the loop below. "ID# " is four characters because each
  // id is printed as three and a space.
  out << "ID# " << Pad("ATTRIBUTE_NAME", 25) << Pad("FLAG", 8) << Pad("VALUE", 6) << Pad("WORST", 6)
      << Pad("THRESH", 7) << Pad("TYPE", 9) << Pad("UPDATED", 8) << Pad("WHEN_FAILED", 12)
      << "RAW_VALUE\n";
  for (const ata::SmartAttribute& a : table.attributes) {
    // Three digits, a space and the terminator need 5 of the 8 characters.
    char id[8];
    (void)std::snprintf(id, sizeof id, "%3u ", static_cast<unsigned int>(a.id));
    out << id << Pad(ata::SmartAttributeName(a.id), 25) << Pad(Hex16(a.flags), 8)
        << Pad(Value3(a.value), 6) << Pad(Value3(a.worst), 6) << Pad(Threshold3(a.threshold), 7)
        << Pad(a.Prefailure() ? "Pre-fail" : "Old_age", 9)
        << Pad(a.Online() ? "Always" : "Offline", 8) << Pad(WhenFailedName(a.whenFailed), 12)
        << a.raw << '\n';
  }
}

// "5 Reallocated_Sector_Count, 197 Current_Pending_Sector": the findings
// with the reason.
std::string AttributeList(const ata::DriveHealth& health, ata::FindingReason reason) {
  std::string list;
  for (const ata::HealthFinding& finding : health.findings) {
    // reasons is a set of bits, so an attribute that has two reasons is listed under both.
    if ((finding.reasons & reason) == 0) continue;
    const uint8_t id = finding.attribute.id;
    list += (list.empty() ? "" : ", ") + std::to_string(id) + " " + ata::SmartAttributeName(id);
  }
  return list;
}

// The exit status and its explanation, filled side by side by FindHealthProblems; no problems
// means kExitOk.
struct HealthFindings {
  int exitStatus = kExitOk;
  std::vector<std::string> problems;  // One phrase per finding, lowest bit first.
};

// Every finding counts, so that a script testing one bit sees it whatever
// else is wrong. The judgement is the one the window and the exporter show.
HealthFindings FindHealthProblems(const ata::DriveHealth& health) {
  HealthFindings findings;
  // Sets the bit and adds the phrase in one step, so neither can be forgotten. Findings may share
  // a bit: a missing verdict and a wrong checksum both set kExitRequestFailed but give two
  // phrases.
  const auto add = [&findings](int bit, std::string problem) {
    findings.exitStatus |= bit;
    findings.problems.push_back(std::move(problem));
  };
  if (health.verdictMissing) {
    add(kExitRequestFailed, "the drive gave no SMART health verdict");
  }
  if (health.checksumWrong) {
    add(kExitRequestFailed,
        "the SMART data's checksum is wrong, so the attribute table may be corrupt");
  }
  if (health.driveSaysFailing) {
    add(kExitDriveFailing, "the drive reports that it is failing");
  }
  if (health.AnyFinding(ata::kPrefailAtThresholdNow)) {
    add(kExitPrefailAtThreshold, "pre-fail attributes at or below their threshold now: " +
                                     AttributeList(health, ata::kPrefailAtThresholdNow));
  }
  if (health.AnyFinding(ata::kReachedThreshold)) {
    add(kExitAtThresholdInPast, "attributes whose worst value is at or below their threshold: " +
                                    AttributeList(health, ata::kReachedThreshold));
  }
  return findings;
}

}  // namespace

void SmartCommand(driver::ControllerApi& api, const DeviceRequest& request,
                  const OutputStreams& io) {
  const DeviceTarget target = ResolveDevice(api, request);
  const ata::IdentifyInfo info = ReadIdentify(api, target);
  // Decided from the IDENTIFY data, so no SMART command goes to a device that lacks SMART or has
  // it disabled.
  if (!info.smart.supported) FailRequest(target.where + ": the device does not support SMART");
  if (!info.smart.enabled) FailRequest(target.where + ": SMART is disabled on the device");

  ata::SmartReport report;
  // ReadSmart returns the step that failed, or None when all of them went through. report is used
  // only after None, since the other cases throw.
  switch (ata::ReadSmart(api, target.address, report)) {
    case ata::SmartStep::ReturnStatus:
      throw DriverFailure(api, "SMART RETURN STATUS on " + target.where + " failed");
    case ata::SmartStep::ReadData:
      throw DriverFailure(api, "SMART READ DATA on " + target.where + " failed");
    case ata::SmartStep::ReadThresholds:
      throw DriverFailure(api, "SMART READ THRESHOLDS on " + target.where + " failed");
    case ata::SmartStep::None:
      break;
  }
  const ata::SmartVerdict verdict = report.verdict;
  // Refers into report, which therefore has to outlive the uses of table below.
  const ata::SmartTable& table = report.table;

  const ata::DriveHealth health = ata::AssessHealth(info.smart, &report);
  const HealthFindings findings = FindHealthProblems(health);
  Json document = PlaceJson(request, target);
  document["model"] = info.model;
  document["serial"] = info.serial;
  document.update(SmartJson(verdict, table));
  document["assessment"] = ata::HealthStateText(health.state);
  // The full set of bits, kExitRequestFailed included, which healthBits below does not break out.
  document["exitStatus"] = findings.exitStatus;
  document["healthBits"] = {
      {"driveFailing", (findings.exitStatus & kExitDriveFailing) != 0},
      {"prefailAtThresholdNow", (findings.exitStatus & kExitPrefailAtThreshold) != 0},
      {"atThresholdInPast", (findings.exitStatus & kExitAtThresholdInPast) != 0}};
  // The text goes out before the findings are thrown, so a failing drive still gets its whole
  // attribute table.
  if (!io.json) WriteSmartText(io.out, target, info, verdict, health, table);

  if (findings.exitStatus != kExitOk) {
    // A drive that says it is failing and also has a pre-fail attribute at its threshold gives
    // both phrases, joined by "; ", and an exit status with both bits set.
    std::string message;
    for (const std::string& problem : findings.problems) {
      message += (message.empty() ? "" : "; ") + problem;
    }
    FailAfterDocument(io, std::move(document),
                      CommandError(findings.exitStatus, target.where + ": " + message));
  }
  if (io.json) WriteJson(io.out, document, 2);
}

namespace {

// As in FeatureText, enabled is ignored for an unsupported feature; the words are shorter because
// they follow the cache's name inside a sentence.
std::string StateWord(const ata::FeatureState& state) {
  if (!state.supported) return "not supported";
  return state.enabled ? "on" : "off";
}

std::string CacheLine(const DeviceTarget& target, const ata::IdentifyInfo& info) {
  return target.where + ": write cache " + StateWord(info.writeCache) + ", look-ahead " +
         StateWord(info.lookAhead);
}

}  // namespace

// Long by design: showing, switching and reading back the two caches, each switch with its own
// refusal and failure.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void CacheCommand(driver::ControllerApi& api, const CacheRequest& request,
                  const OutputStreams& io) {
  const DeviceTarget target = ResolveDevice(api, request.device);
  const ata::IdentifyInfo before = ReadIdentify(api, target);
  // The order matters: the write cache is switched first, and the failure message below counts on
  // it. An empty optional means that the cache was not asked about, while a present false means
  // off.
  const std::pair<const ata::CacheSetting*, std::optional<bool>> asked[] = {
      {&ata::kWriteCacheSetting, request.writeCacheOn},
      {&ata::kLookAheadSetting, request.lookAheadOn}};

  // Every setting is checked against the device before the first goes out.
  for (const auto& [setting, on] : asked) {
    // Asking for off is refused here too when the device does not have the cache.
    if (on && !ata::Reported(before, *setting).supported) {
      FailRequest(target.where + ": the device has no " + setting->name + " to switch");
    }
  }
  Json sent = Json::array();
  for (const auto& [setting, on] : asked) {
    // Passes over a cache that was not asked about or already is as asked. *on is read only once
    // on is known to hold a value.
    if (!on || ata::Reported(before, *setting).enabled == *on) continue;
    if (!ata::SwitchCache(api, target.address, *setting, *on)) {
      // Look-ahead is the last entry, so a nonempty sent can only mean that the write cache went
      // through. It is not switched back, and the message says so.
      throw DriverFailure(api,
                          std::string("switching the ") + setting->name + (*on ? " on" : " off") +
                              " on " + target.where + " failed",
                          sent.empty() ? "" : "; the write cache was already switched");
    }
    sent.push_back(setting->jsonName);
  }

  // What the device reports afterwards decides.
  const ata::IdentifyInfo after = sent.empty() ? before : ReadIdentify(api, target);
  // A second IDENTIFY is read only after a switch. If nothing was sent, after is a copy of before,
  // where each cache asked about already matched, so mismatch stays empty.
  std::string mismatch;
  for (const auto& [setting, on] : asked) {
    if (on && ata::Reported(after, *setting).enabled != *on) {
      mismatch += std::string(mismatch.empty() ? "" : " and ") + setting->name +
                  (*on ? " on" : " off") + " was asked";
    }
  }
  Json document = PlaceJson(request.device, target);
  document["model"] = after.model;
  // sent is given up here, so the text branch below has to ask the document for it.
  document["sent"] = std::move(sent);
  document["writeCache"] = FeatureJson(after.writeCache);
  document["lookAhead"] = FeatureJson(after.lookAhead);
  // Raised ahead of the text line, so in text mode a mismatch leaves io.out empty, while in JSON
  // the document still shows both caches as they are.
  if (!mismatch.empty()) {
    FailAfterDocument(io, std::move(document),
                      CommandError(kExitRequestFailed,
                                   target.where + ": " + mismatch + ", but the device reports " +
                                       "write cache " + StateWord(after.writeCache) +
                                       ", look-ahead " + StateWord(after.lookAhead)));
  }
  if (io.json) {
    WriteJson(io.out, document, 2);
    return;
  }
  io.out << CacheLine(target, after);
  // A plain query sends nothing either, so the note is kept for requests that asked for a switch
  // and found it already made.
  const bool askedAny = request.writeCacheOn || request.lookAheadOn;
  if (askedAny && document["sent"].empty()) io.out << " (unchanged, nothing sent)";
  io.out << '\n';
}

}  // namespace ctl
