// The pages of the chosen adapter: the host-bus line, one row per channel on
// the General page and one row per port on each channel's page.
#include <wx/gauge.h>

#include <cstring>
#include <string>

#include "app/main_frame.h"
#include "driver/registers.h"
#include "views/formats.h"
#include "views/label_text.h"

namespace {

// Driver texts (device models) are bytes, not necessarily UTF-8; showing them
// byte for byte keeps an odd model visible instead of turning it into nothing.
wxString Bytes(const std::string& text) {
  return wxString(text.data(), wxConvISO8859_1, text.size());
}

void ApplyQueuingState(MainFrame& frame, int channel, uint32_t config) {
  const formats::QueuingState state = formats::QueuingFromConfig(config);
  frame.m_portCheck[channel]->SetValue(state.queued);
  frame.m_portQueued[channel] = state.queued;
  SetLabelIfChanged(frame.m_portQueuingText[channel], state.text);
}

bool ReadChannelConfig(MainFrame& frame, const AdapterInfo& adapter, int channel,
                       uint32_t& config) {
  return frame.m_controller.ReadRegister(static_cast<uint32_t>(adapter.adapterNumber),
                                         regs::ChannelConfigRegister(channel), config);
}

// A channel that shows a device again gets its gauge back; the empty-channel
// steps disabled it.
void EnableChannelFigures(MainFrame& frame, int channel) {
  frame.m_portChoice[channel]->Enable();
  frame.m_portQueueGauge[channel]->Enable();
}

// Returns false when a register read failed and the fill must stop.
bool ShowDirectChannel(MainFrame& frame, const AdapterInfo& adapter, int channel) {
  for (int i = 0; i < kPortTableSize; ++i) {
    const PortInfo& entry = frame.m_ports[i];
    if (!entry.valid || entry.channel != channel || entry.pmPort != 0) {
      continue;
    }

    frame.m_portCheck[channel]->Enable();
    uint32_t config = 0;
    if (!ReadChannelConfig(frame, adapter, channel, config)) {
      return false;
    }
    SetLabelIfChanged(frame.m_portSpeedText[channel], formats::SpeedText(entry.speed));
    SetLabelTextIfChanged(frame.m_portVendorText[channel], Bytes(formats::ModelText(entry.model)));
    SetLabelIfChanged(frame.m_portConnectionText[channel], "Direct");
    EnableChannelFigures(frame, channel);
    const bool canQueue = formats::DirectDeviceQueuingSwitchable(entry, adapter.family);
    if (canQueue) {
      ApplyQueuingState(frame, channel, config);
    } else {
      frame.m_portCheck[channel]->Disable();
      frame.m_portCheck[channel]->SetValue(false);
      frame.m_portQueued[channel] = false;
      SetLabelIfChanged(frame.m_portQueuingText[channel], formats::kNormalQueuingText);
    }
    frame.ShowPmPortRow(i, channel, 0, true);
  }
  for (int p = 1; p < kPmPortsPerChannel; ++p) {
    frame.ShowPmPortRow(0, channel, p, false);
  }
  return true;
}

bool ShowPortMultiplierChannel(MainFrame& frame, const AdapterInfo& adapter, int channel) {
  int devices[kPmPortsPerChannel - 1];
  int deviceCount = 0;
  uint32_t occupied = 0;
  for (int i = 0; i < kPortTableSize; ++i) {
    const PortInfo& entry = frame.m_ports[i];
    if (!entry.valid || entry.channel != channel) {
      continue;
    }
    if (entry.pmPort == PmControlPort) {
      SetLabelIfChanged(frame.m_portSpeedText[channel], formats::SpeedText(entry.speed));
      SetLabelIfChanged(frame.m_portVendorText[channel], formats::PmVendorText(entry.pmProductId));
      SetLabelIfChanged(frame.m_portConnectionText[channel], "Port Multiplier");
      EnableChannelFigures(frame, channel);
    } else if (entry.pmPort < PmControlPort && deviceCount < kPmPortsPerChannel - 1) {
      devices[deviceCount++] = i;
      occupied |= 1U << entry.pmPort;
    }
  }

  // Behind a port multiplier the box is offered whatever the devices support.
  frame.m_portCheck[channel]->Enable();
  uint32_t config = 0;
  if (!ReadChannelConfig(frame, adapter, channel, config)) {
    return false;
  }
  ApplyQueuingState(frame, channel, config);

  // Devices are listed in ascending port order, so the highest occupied port
  // takes the last listed device.
  for (int p = kPmPortsPerChannel - 1; p >= 0; --p) {
    if ((occupied & (1U << p)) != 0 && deviceCount > 0) {
      frame.ShowPmPortRow(devices[--deviceCount], channel, p, true);
    } else {
      frame.ShowPmPortRow(0, channel, p, false);
    }
  }
  return true;
}

void ShowEmptyChannel(MainFrame& frame, int channel) {
  frame.m_notebook->RemovePage(static_cast<size_t>(channel) + 1);
  SetLabelIfChanged(frame.m_portSpeedText[channel], wxEmptyString);
  SetLabelIfChanged(frame.m_portVendorText[channel], wxEmptyString);
  SetLabelIfChanged(frame.m_portConnectionText[channel], wxEmptyString);
  SetLabelIfChanged(frame.m_portMBsText[channel], wxEmptyString);
  SetLabelIfChanged(frame.m_portIOsText[channel], wxEmptyString);
  // The number beside the gauge goes with the rest of the row, so an empty
  // channel shows no stale queue depth.
  SetLabelIfChanged(frame.m_portQueueDepthText[channel], wxEmptyString);
  frame.m_portQueueGauge[channel]->Disable();
  frame.m_portQueueGauge[channel]->SetValue(0);
  frame.m_portCheck[channel]->Disable();
  frame.m_portCheck[channel]->SetValue(false);
  frame.m_portQueued[channel] = false;
  SetLabelIfChanged(frame.m_portQueuingText[channel], wxEmptyString);
  SetLabelIfChanged(frame.m_portPmSwitchText[channel], wxEmptyString);
  frame.m_portChoice[channel]->Disable();
  frame.m_portChoice[channel]->Clear();
}

}  // namespace

void MainFrame::ShowAdapter() {
  const int sel = m_adapterChoice->GetSelection();
  const AdapterInfo* selected = AdapterAt(sel);
  if (selected == nullptr) {
    return;
  }
  const AdapterInfo& adapter = *selected;

  const std::string pciLine = formats::PciLineText(adapter);
  if (!pciLine.empty()) {
    SetLabelIfChanged(m_pciInfoText, pciLine);
  }

  // Detached pages keep their windows, so they can be added again below.
  if (m_notebook->GetPageCount() > 0) {
    m_notebook->SetSelection(0);
    for (size_t page = m_notebook->GetPageCount(); page-- > 0;) {
      m_notebook->RemovePage(page);
    }
  }
  m_notebook->AddPage(m_generalPage, "General", true);
  for (int c = 0; c < kChannelCount; ++c) {
    m_notebook->AddPage(m_channelPage[c], wxString::Format("Channel #%d", c), false);
  }
  m_notebook->AddPage(m_debugMsgsPage, "Debug Msgs", false);
  m_notebook->AddPage(m_debugPage, "Debug", false);

  std::memset(m_ports, 0, sizeof(m_ports));
  if (!m_controller.ReadPortTopology(sel, m_adapters, m_ports, kPortTableSize)) {
    return;
  }

  for (wxComboBox* choice : m_portChoice) {
    choice->Clear();
    for (int depth = 1; depth <= kQueueDepthMax; ++depth) {
      choice->Append(formats::QueueDepthItemText(depth));
    }
  }
  for (int c = 0; c < kChannelCount; ++c) {
    m_portQueueDepth[c] = adapter.queueDepth[c];
    m_portChoice[c]->SetSelection(formats::QueueDepthIndex(adapter.queueDepth[c]));
  }

  // Descending, so that removing channel c's page by index c + 1 stays right.
  for (int c = kChannelCount - 1; c >= 0; --c) {
    switch (adapter.attached[c]) {
      case AttachDevice:
        if (!ShowDirectChannel(*this, adapter, c)) {
          return;
        }
        break;
      case AttachPortMultiplier:
        if (!ShowPortMultiplierChannel(*this, adapter, c)) {
          return;
        }
        break;
      default:
        ShowEmptyChannel(*this, c);
        break;
    }
    if (formats::ShowsSwitchingMode(adapter.family, adapter.attached[c])) {
      uint32_t config = 0;
      if (!ReadChannelConfig(*this, adapter, c, config)) {
        return;
      }
      SetLabelIfChanged(m_portPmSwitchText[c], formats::SwitchingFromConfig(config));
    } else {
      SetLabelIfChanged(m_portPmSwitchText[c], wxEmptyString);
    }
  }

  StartStatisticsSampling();
}

void MainFrame::ShowPmPortRow(int entryIndex, int channel, int port, bool fill) {
  if (fill) {
    // Row 15 has no device controls, and the index must name a table entry.
    if (port >= PmControlPort || entryIndex < 0 || entryIndex >= kPortTableSize) {
      return;
    }
    const PortInfo& entry = m_ports[entryIndex];
    m_pmPortLabel[channel][port]->Enable();
    m_pmVendorText[channel][port]->Enable();
    SetLabelTextIfChanged(m_pmVendorText[channel][port], Bytes(formats::ModelText(entry.model)));
    wxCheckBox* writeCache = m_pmWriteCacheCheck[channel][port];
    writeCache->Enable(entry.writeCacheSupported == 1);
    writeCache->SetValue(entry.writeCacheSupported == 1 && entry.writeCacheEnabled == 1);
    wxCheckBox* readAhead = m_pmReadAheadCheck[channel][port];
    readAhead->Enable(entry.readAheadSupported == 1);
    readAhead->SetValue(entry.readAheadSupported == 1 && entry.readAheadEnabled == 1);
    SetLabelIfChanged(m_pmSataGenText[channel][port], formats::SpeedText(entry.speed));
    m_pmSataGenText[channel][port]->Enable();
    m_pmQueuingModesText[channel][port]->Enable();
    SetLabelIfChanged(m_pmQueuingModesText[channel][port],
                      formats::SupportedModesText(entry.ncq, entry.tcq));
    return;
  }

  m_pmPortLabel[channel][port]->Disable();
  SetLabelIfChanged(m_pmVendorText[channel][port], wxEmptyString);
  if (port == PmControlPort) {
    return;
  }
  m_pmWriteCacheCheck[channel][port]->Disable();
  m_pmWriteCacheCheck[channel][port]->SetValue(false);
  m_pmReadAheadCheck[channel][port]->Disable();
  m_pmReadAheadCheck[channel][port]->SetValue(false);
  SetLabelIfChanged(m_pmSataGenText[channel][port], wxEmptyString);
  SetLabelIfChanged(m_pmQueuingModesText[channel][port], wxEmptyString);
  SetLabelIfChanged(m_pmMBsText[channel][port], wxEmptyString);
  SetLabelIfChanged(m_pmIOsText[channel][port], wxEmptyString);
}

void MainFrame::OnCacheBox(wxCommandEvent& event) {
  // The write-cache and read-ahead boxes show the device's IDENTIFY data, and
  // no request changes them; a click is put back so the box keeps showing what
  // the device reports. Nothing else sets them between page fills, so the
  // state before the click is the one last read.
  auto* box = wxDynamicCast(FindWindow(event.GetId()), wxCheckBox);
  if (box != nullptr) {
    box->SetValue(!event.IsChecked());
  }
}
