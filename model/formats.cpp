#include "model/formats.h"

#include <cstdio>
#include <cstring>

#include "driver/registers.h"
#include "model/vocabulary.h"

namespace model {

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[96];
  const int length = std::snprintf(text, sizeof(text), format, args...);
  if (length < 0) {
    return {};
  }
  return {text, std::strlen(text)};
}

}  // namespace

std::string AdapterEntryText(const driver::AdapterInfo& adapter) {
  return Format("%d : Device KQ42%x RevID %d", static_cast<int>(adapter.adapterNumber),
                static_cast<unsigned int>(adapter.deviceId), static_cast<int>(adapter.revision));
}

std::string PciLineText(const driver::AdapterInfo& adapter) {
  std::string line = BusModeNames(adapter.busMode).display;
  if (!line.empty()) {
    line += ' ';
  }
  const BusClockOrLanes bus = BusClockAndLanes(adapter);
  if (bus.lanes != 0) {
    line += Format("x%d ", static_cast<int>(bus.lanes));
  } else if (bus.mhz != 0) {
    line += Format("@ %dMHz ", static_cast<int>(bus.mhz));
  }
  if (adapter.baseAddress != 0) {
    line += Format("    Base Address %08X", static_cast<unsigned int>(adapter.baseAddress));
  }
  return line;
}

BusClockOrLanes BusClockAndLanes(const driver::AdapterInfo& adapter) {
  BusClockOrLanes bus;
  if (adapter.busSpeed == 0) {
    return bus;
  }
  if (adapter.busMode == driver::PciExpress) {
    bus.lanes = adapter.busSpeed;
  } else {
    bus.mhz = adapter.busSpeed;
  }
  return bus;
}

std::string BaseAddressLabel(uint32_t baseAddress) {
  return Format("0x%08X", static_cast<unsigned int>(baseAddress));
}

std::string SpeedText(int32_t speedMbs) { return Format("%d MB/s", static_cast<int>(speedMbs)); }

uint64_t LinkSpeedBytesPerSecond(int32_t speedMbs) {
  constexpr uint64_t kBytesPerMegabyte = 1000000;
  return speedMbs > 0 ? static_cast<uint64_t>(speedMbs) * kBytesPerMegabyte : 0;
}

std::string PmVendorText(uint32_t pmProductId) {
  return Format("PM:Ven %04x, Dev %04x", static_cast<unsigned int>(pmProductId & 0xFFFFU),
                static_cast<unsigned int>(pmProductId >> 16));
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

std::string SupportedModesText(uint8_t ncq, uint8_t tcq) {
  std::string text;
  if (ncq == 1) {
    text += "NCQ";
  }
  if (tcq == 1) {
    text += ncq == 1 ? ", TCQ" : "TCQ";
  }
  text += text.empty() ? "Normal" : ", Normal";
  return text;
}

SwitchingMode SwitchingFromConfig(uint32_t channelConfig) {
  if (driver::regs::ConfigFbs(channelConfig)) {
    return SwitchingMode::FisBased;
  }
  if (driver::regs::ConfigNcq(channelConfig)) {
    return SwitchingMode::QueuedCommandBased;
  }
  return SwitchingMode::CommandBased;
}

bool DirectDeviceQueuingSwitchable(const driver::PortInfo& device, driver::ChipFamily family) {
  return device.tcq == 1 || (device.ncq == 1 && family == driver::SecondGeneration);
}

bool ShowsSwitchingMode(driver::ChipFamily family, int32_t attached) {
  return family == driver::SecondGeneration && attached == driver::AttachPortMultiplier;
}

std::string AttachmentText(int32_t attached) {
  const char* name = AttachmentNames(attached).display;
  // A word that means no attachment the tool knows is shown with its value.
  const bool known = attached == driver::AttachNone || attached == driver::AttachDevice ||
                     attached == driver::AttachPortMultiplier;
  return known ? name : Format("%s (%d)", name, static_cast<int>(attached));
}

std::string QueueDepthItemText(int depth) { return Format("%d", depth); }

int QueueDepthIndex(int32_t depth) {
  if (depth < 1 || depth > driver::kQueueDepthMax) {
    return -1;
  }
  return static_cast<int>(depth) - 1;
}

}  // namespace model
