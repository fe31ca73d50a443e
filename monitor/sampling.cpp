// Throughput sampling: a snapshot of the driver's statistics every interval
// (two seconds in the product), turned into rates on the General page and the
// channel pages.
#include <wx/gauge.h>

#include <algorithm>
#include <cstring>

#include "app/main_frame.h"
#include "model/rates.h"
#include "monitor/status_line.h"
#include "thread_timer_api.h"
#include "views/label_text.h"

// The timer calls back without a frame; it reaches the one main frame through
// the global pointer, which the frame clears when it is destroyed. A window
// already closed (its deletion waits for the next idle time) samples no more.
void CALLBACK StatisticsTimerProc(HWND /*window*/, UINT /*message*/, UINT_PTR /*timerId*/,
                                  DWORD /*systemTime*/) {
  if (theMainFrame != nullptr && !theMainFrame->IsBeingDeleted()) {
    theMainFrame->OnStatisticsTimer();
  }
}

// Sampling has stopped on a failed read: the figures on the pages are the last
// ones and no longer move, which the status line says with the time.
void MainFrame::ReportStoppedFigures(int adapterNumber) {
  const wxDateTime now = m_wallClock();
  const monitor::ClockTime stoppedAt{now.GetHour(), now.GetMinute(), now.GetSecond()};
  SetStatusText(monitor::StoppedAnsweringText(adapterNumber, stoppedAt), 0);
}

int MainFrame::CountDevices(const driver::StatisticsBlock& block) {
  return model::CountSnapshotDevices(block);
}

void MainFrame::StopStatisticsSampling() {
  if (m_timerId != 0) {
    KillTimer(nullptr, m_timerId);
  }
  m_timerId = 0;
}

void MainFrame::StartStatisticsSampling() {
  StopStatisticsSampling();
  m_prevStats = &m_statsBuffer[0];
  m_curStats = &m_statsBuffer[1];
  std::memset(m_statsBuffer, 0, sizeof(m_statsBuffer));

  const int selection = m_adapterChoice->GetSelection();
  const driver::AdapterInfo* selected = AdapterAt(selection);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  if (!m_controller.ReadStatistics(static_cast<uint32_t>(adapter.adapterNumber), *m_prevStats)) {
    ReportStoppedFigures(adapter.adapterNumber);
    return;
  }
  m_deviceCount = CountDevices(*m_prevStats);
  m_timerId =
      static_cast<unsigned int>(SetTimer(nullptr, 0, m_statisticsIntervalMs, StatisticsTimerProc));
}

void MainFrame::OnStatisticsTimer() {
  const int selection = m_adapterChoice->GetSelection();
  // Disarm first, so that at most one expiry is ever pending; only a completed
  // tick arms the timer again.
  StopStatisticsSampling();
  const driver::AdapterInfo* selected = AdapterAt(selection);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  if (!m_controller.ReadStatistics(static_cast<uint32_t>(adapter.adapterNumber), *m_curStats)) {
    ReportStoppedFigures(adapter.adapterNumber);
    return;
  }
  if (CountDevices(*m_curStats) != m_deviceCount) {
    // The topology changed: re-discovery refills the pages and starts sampling
    // again for the adapter it shows. Said first, so that a failure during the
    // re-discovery is what the line shows last.
    SetStatusText(monitor::DevicesChangedText(adapter.adapterNumber), 0);
    RefreshAdapterList();
    return;
  }

  model::TickFigures figures;
  model::ComputeTickFigures(*m_prevStats, *m_curStats, figures);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const model::ChannelFigures& channel = figures.channels[c];
    if (!channel.present) {
      continue;
    }
    for (int p = 0; p < model::kCountedPortCount; ++p) {
      const model::PortFigures& port = channel.ports[p];
      if (!port.shown) {
        continue;
      }
      SetLabelIfChanged(m_pmMBsText[c][p], port.mbText);
      SetLabelIfChanged(m_pmIOsText[c][p], port.ioText);
    }
    // The gauge refuses values beyond its range, so a depth above it shows
    // as a full bar; the number beside it carries the real value.
    m_portQueueGauge[c]->SetValue(std::min(channel.gaugeValue, m_portQueueGauge[c]->GetRange()));
    SetLabelIfChanged(m_portQueueDepthText[c], channel.queueDepthText);
    SetLabelIfChanged(m_portMBsText[c], channel.mbText);
    SetLabelIfChanged(m_portIOsText[c], channel.ioText);
  }

  std::swap(m_prevStats, m_curStats);
  m_timerId =
      static_cast<unsigned int>(SetTimer(nullptr, 0, m_statisticsIntervalMs, StatisticsTimerProc));
}
