// The scenario model: which emulated adapters exist and what hangs off their
// channels. Scenarios are read from JSON (schema in sim/scenarios/README.md) or
// built in code by tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A scenario that cannot be used. what() names the file, the field and the
// problem, for example
//   "demo.json: adapters[0].channels.2.queuing: \"fast\" is not one of normal, ncq, tcq".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Steady load a device carries while the emulator runs.
struct Workload {
  double commandsPerSecond = 0.0;
  uint32_t sectorsPerCommand = 8;  // 512-byte sectors.
  uint32_t outstanding = 1;        // Commands the host keeps in flight.
};

// One SMART attribute as the device reports it.
struct SmartAttributeModel {
  uint8_t id = 0;           // 1..255.
  uint16_t flags = 0x0032;  // Bit 0 pre-failure, bit 1 updated online.
  uint8_t value = 100;      // Normalised value and the worst it has been.
  uint8_t worst = 100;
  uint8_t threshold = 0;  // 0: never fails.
  uint64_t raw = 0;       // 48 bits.
};

constexpr int kMaxSmartAttributes = 30;

struct SmartModel {
  bool supported = true;
  bool enabled = true;
  // RETURN STATUS reports a threshold exceeded. A pre-failure attribute at or
  // below its threshold makes the device report it too.
  bool failing = false;
  // Reported as attribute 194 unless the attributes already carry one.
  std::optional<int> temperature;
  // Empty: a healthy default set (see DefaultSmartAttributes).
  std::vector<SmartAttributeModel> attributes;
  bool badChecksum = false;  // READ DATA's checksum byte is off by one.
};

// What a device without attributes in its scenario reports.
std::vector<SmartAttributeModel> DefaultSmartAttributes();

struct DeviceModel {
  std::string model = "VELKOR SIM DISK";  // Up to 40 printable ASCII characters.
  std::string serial;                     // Up to 20 characters; made up when empty.
  int linkSpeed = 300;                    // MB/s: 150 or 300.
  bool ncq = false;
  bool tcq = false;
  bool writeCacheSupported = false;
  bool writeCacheEnabled = false;
  bool lookAheadSupported = false;
  bool lookAheadEnabled = false;
  int maxQueueDepth = 32;        // The depth the device itself accepts, 1..32.
  uint64_t sectors = 312581808;  // Capacity in 512-byte sectors (160 GB).
  Workload workload;
  SmartModel smart;
  // SET FEATURES for the caches is accepted and changes nothing, as on
  // drives whose cache settings are fixed by their firmware.
  bool cachesFixed = false;
};

constexpr int kMaxPmDevicePorts = 15;

struct PortMultiplierModel {
  uint32_t productId = 0x00015653;  // GSCR[0]: device id 31..16, vendor id 15..0.
  uint32_t revision = 0x2;          // GSCR[1].
  int devicePorts = 4;              // GSCR[2] bits 3..0: 0..15.
  int linkSpeed = 300;
  std::array<std::optional<DeviceModel>, kMaxPmDevicePorts> devices;  // By port.
};

enum class ChannelKind { Empty, Device, PortMultiplier, Raw };
enum class QueuingMode { Normal, Ncq, Tcq };

struct ChannelModel {
  ChannelKind kind = ChannelKind::Empty;
  uint32_t rawAttachment = 0;  // Kind Raw: the attachment word reported as it stands.
  std::optional<DeviceModel> device;
  std::optional<PortMultiplierModel> portMultiplier;
  QueuingMode queuing = QueuingMode::Normal;
  bool fbs = false;          // FIS-based switching; second family, port multipliers.
  uint32_t queueDepth = 31;  // Reported by adapter info; 1..31 in normal use.
};

enum class BusKind { ConventionalPci, PciX, PciExpress };

struct HostBus {
  BusKind kind = BusKind::ConventionalPci;
  int speed = 33;  // MHz for PCI (33, 66) and PCI-X (66, 100, 133); lanes for PCI-Express.
};

// "pci 33", "pci 66", "pci-x 66|100|133", "pcie x1|x2|x4|x8|x16". Throws
// ScenarioError with the problem alone (the caller adds file and field).
HostBus ParseHostBus(const std::string& text);
std::string FormatHostBus(const HostBus& bus);

struct DebugModule {
  std::string name;
  uint32_t mask = 0;
};

struct DebugModel {
  std::vector<std::string> flags;    // At most 10 names, each up to 39 characters.
  std::vector<DebugModule> modules;  // At most 10.
};

constexpr int kAdapterSlots = 9;
constexpr int kScenarioChannels = 8;

struct AdapterModel {
  int number = 0;  // The driver's adapter number, 0..8.
  uint32_t coreId = 0;
  uint16_t deviceId = 0x1200;
  uint32_t revision = 1;
  uint32_t baseAddress = 0xFE000000;
  HostBus bus;
  std::array<ChannelModel, kScenarioChannels> channels;
  DebugModel debug;
};

struct Scenario {
  std::vector<AdapterModel> adapters;  // Distinct numbers.
};

// Parses a scenario document; sourceName is used in error messages.
Scenario ParseScenario(const std::string& text, const std::string& sourceName);
// Reads and parses a file; errors name the file.
Scenario LoadScenarioFile(const std::string& path);
// The queuing mode a channel runs with queuing on: NCQ on the second family
// when its device (or any device behind its port multiplier) supports it,
// else TCQ when supported, else normal.
QueuingMode BestQueuingMode(const ChannelModel& channel, bool secondFamily);

// Checks a scenario built in code with the rules the parser applies; throws
// ScenarioError naming sourceName and the field.
void ValidateScenario(const Scenario& scenario, const std::string& sourceName);

}  // namespace sim
