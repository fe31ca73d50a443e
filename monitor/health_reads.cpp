// Drive health on the pages: read after a page fill, one drive per step of
// a timer of its own, never in the statistics tick; each drive again once
// its health is older than the interval. A drive with SMART off or without
// it costs no request.
#include <wx/tooltip.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "app/label_text.h"
#include "app/main_frame.h"
#include "ata/requests.h"
#include "monitor/health_text.h"

namespace {

using Clock = std::chrono::steady_clock;

void SetToolTipIfChanged(wxWindow* window, const wxString& tip) {
  if (tip.empty()) {
    if (window->GetToolTip() != nullptr) {
      window->UnsetToolTip();
    }
  } else if (window->GetToolTipText() != tip) {
    window->SetToolTip(tip);
  }
}

}  // namespace

void MainFrame::KeepIdentifiedDrives(int adapterNumber,
                                     const std::vector<reader::IdentifySector>& drives) {
  m_health.adapterNumber = adapterNumber;
  for (auto& channel : m_health.drives) {
    std::fill(std::begin(channel), std::end(channel), monitor::HealthDrive{});
  }
  const Clock::time_point now = Clock::now();
  for (const reader::IdentifySector& sector : drives) {
    if (sector.channel < 0 || sector.channel >= driver::kChannelCount || sector.port < 0 ||
        sector.port >= driver::PmControlPort) {
      continue;
    }
    monitor::HealthDrive& drive = m_health.drives[sector.channel][sector.port];
    drive.present = true;
    drive.identify = ata::DecodeIdentifyBlock(sector.data.data(), sector.data.size());
    // IDENTIFY alone says SMART is off or absent: no read is due for that.
    const ata::FeatureState smart = drive.identify.smart;
    if (!smart.supported || !smart.enabled) {
      m_health.kept[{adapterNumber, sector.channel, sector.port}] = {
          monitor::DriveIdentity(drive.identify), ata::AssessHealth(smart, nullptr), now};
    }
  }
}

const ata::DriveHealth* MainFrame::ShownHealth(int channel, int port) const {
  const monitor::HealthDrive& drive = m_health.drives[channel][port];
  if (!drive.present) {
    return nullptr;
  }
  const auto kept = m_health.kept.find({m_health.adapterNumber, channel, port});
  if (kept == m_health.kept.end() ||
      kept->second.identity != monitor::DriveIdentity(drive.identify)) {
    return nullptr;
  }
  return &kept->second.health;
}

void MainFrame::ShowDriveHealth(int channel, int port) {
  wxStaticText* text = m_pmHealthText[channel][port];
  if (text == nullptr) {
    return;
  }
  const ata::DriveHealth* health =
      m_pmPortEntry[channel][port] >= 0 ? ShownHealth(channel, port) : nullptr;
  SetLabelIfChanged(text, health != nullptr ? ata::HealthStateText(health->state) : "");
  const wxString tip = health != nullptr ? wxString(monitor::HealthToolTip(*health)) : wxString();
  SetToolTipIfChanged(text, tip);
  // The row's label carries it too: the whole row is the drive's.
  SetToolTipIfChanged(m_pmPortLabel[channel][port], tip);
}

void MainFrame::ShowChannelHealthMark(int channel) {
  const driver::AdapterInfo* adapter = AdapterAt(m_adapterChoice->GetSelection());
  std::vector<monitor::PortHealth> drives;
  for (int port = 0; port < driver::PmControlPort; ++port) {
    if (const ata::DriveHealth* health = ShownHealth(channel, port); health != nullptr) {
      drives.push_back({port, health->state});
    }
  }
  const bool behindPortMultiplier =
      adapter != nullptr && adapter->attached[channel] == driver::AttachPortMultiplier;
  const monitor::ChannelMark mark = monitor::ChannelHealthMark(drives, behindPortMultiplier);
  SetLabelIfChanged(m_portHealthMark[channel], mark.text);
  SetToolTipIfChanged(m_portHealthMark[channel], mark.toolTip);
}

void MainFrame::StartHealthReads() {
  m_health.paused = false;
  ArmHealthTimer(Clock::now());
}

// A step soon when a drive is due, else when the first one will be.
void MainFrame::ArmHealthTimer(Clock::time_point now) {
  m_healthTimer.Stop();
  if (m_health.paused || m_health.adapterNumber < 0) {
    return;
  }
  std::optional<Clock::time_point> next;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    for (int p = 0; p < driver::PmControlPort; ++p) {
      if (!m_health.drives[c][p].present) {
        continue;
      }
      const auto kept = m_health.kept.find({m_health.adapterNumber, c, p});
      const Clock::time_point due =
          ShownHealth(c, p) == nullptr ? now : kept->second.readAt + monitor::kHealthReadInterval;
      if (!next || due < *next) {
        next = due;
      }
    }
  }
  if (!next) {
    return;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
  m_healthTimer.StartOnce(static_cast<int>(std::max<long long>(wait, monitor::kHealthStepMs)));
}

void MainFrame::OnHealthTimer(wxTimerEvent& /*event*/) {
  const driver::AdapterInfo* adapter = AdapterAt(m_adapterChoice->GetSelection());
  if (adapter == nullptr || adapter->adapterNumber != m_health.adapterNumber || m_health.paused) {
    return;
  }
  const Clock::time_point now = Clock::now();
  // The first drive due: on the channel page shown first, then in the order
  // of the pages.
  int shownChannel = 0;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (m_notebook->GetCurrentPage() == m_channelPage[c]) {
      shownChannel = c;
    }
  }
  int channel = -1;
  int port = -1;
  for (int i = 0; i < driver::kChannelCount && channel < 0; ++i) {
    const int c = (shownChannel + i) % driver::kChannelCount;
    for (int p = 0; p < driver::PmControlPort; ++p) {
      if (!m_health.drives[c][p].present) {
        continue;
      }
      const auto kept = m_health.kept.find({m_health.adapterNumber, c, p});
      if (ShownHealth(c, p) == nullptr ||
          now - kept->second.readAt >= monitor::kHealthReadInterval) {
        channel = c;
        port = p;
        break;
      }
    }
  }
  if (channel < 0) {
    ArmHealthTimer(now);
    return;
  }

  const monitor::HealthDrive& drive = m_health.drives[channel][port];
  const ata::FeatureState smart = drive.identify.smart;
  ata::DriveHealth health;
  bool timedOut = false;
  if (smart.supported && smart.enabled) {
    // An operation of its own: a drive that lets a read time out is asked
    // nothing more in it, and the figures are no business of it.
    const driver::ControllerApi::Operation read(m_controller);
    ata::SmartReport report;
    const ata::DeviceAddress address{static_cast<uint32_t>(m_health.adapterNumber), channel, port};
    if (ata::ReadSmart(m_controller, address, report) == ata::SmartStep::None) {
      health = ata::AssessHealth(smart, &report);
    } else {
      health = ata::AssessHealth(smart, nullptr);
      timedOut = m_controller.LastOutcome().TimedOut();
    }
  } else {
    health = ata::AssessHealth(smart, nullptr);
  }
  m_health.kept[{m_health.adapterNumber, channel, port}] = {monitor::DriveIdentity(drive.identify),
                                                            health, now};
  ShowDriveHealth(channel, port);
  ShowChannelHealthMark(channel);
  if (timedOut) {
    m_health.paused = true;
    return;
  }
  ArmHealthTimer(Clock::now());
}
