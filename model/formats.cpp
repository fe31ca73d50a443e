#include "model/formats.h"

#include <cstdio>
#include <cstring>

#include "driver/registers.h"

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
  std::string line;
  switch (adapter.busMode) {
    case driver::PciExpress:
      line += "PCI-Express ";
      break;
    case driver::PciX:
      line += "PCI-X ";
      break;
    case driver::ConventionalPci:
      line += "Conventional PCI ";
      break;
    default:
      break;
  }
  if (adapter.busSpeed != 0) {
    if (adapter.busMode == driver::PciExpress) {
      line += Format("x%d ", static_cast<int>(adapter.busSpeed));
    } else {
      line += Format("@ %dMHz ", static_cast<int>(adapter.busSpeed));
    }
  }
  if (adapter.baseAddress != 0) {
    line += Format("    Base Address %08X", static_cast<unsigned int>(adapter.baseAddress));
  }
  return line;
}

std::string SpeedText(int32_t speedMbs) { return Format("%d MB/s", static_cast<int>(speedMbs)); }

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

const char* SwitchingFromConfig(uint32_t channelConfig) {
  if (driver::regs::ConfigFbs(channelConfig)) {
    return "FBS";
  }
  if (driver::regs::ConfigNcq(channelConfig)) {
    return "Queued CBS";
  }
  return "Command BS";
}

bool DirectDeviceQueuingSwitchable(const driver::PortInfo& device, driver::ChipFamily family) {
  return device.tcq == 1 || (device.ncq == 1 && family == driver::SecondGeneration);
}

bool ShowsSwitchingMode(driver::ChipFamily family, int32_t attached) {
  return family == driver::SecondGeneration && attached == driver::AttachPortMultiplier;
}

std::string AttachmentText(int32_t attached) {
  switch (attached) {
    case driver::AttachNone:
      return "nothing attached";
    case driver::AttachDevice:
      return "Direct";
    case driver::AttachPortMultiplier:
      return "Port Multiplier";
    case driver::AttachReserved:
      return Format("reserved (%d)", static_cast<int>(attached));
    default:
      return Format("unknown (%d)", static_cast<int>(attached));
  }
}

std::string QueueDepthItemText(int depth) { return Format("%d", depth); }

int QueueDepthIndex(int32_t depth) {
  if (depth < 1 || depth > driver::kQueueDepthMax) {
    return -1;
  }
  return static_cast<int>(depth) - 1;
}

}  // namespace model
