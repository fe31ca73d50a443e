// Throughput sampling: a snapshot of the driver's statistics every interval
// (two seconds in the product), turned into rates on the General page and the
// channel pages.
#include <wx/gauge.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/label_text.h"
#include "app/main_frame.h"
#include "model/rates.h"
#include "model/snapshot_topology.h"
#include "monitor/status_line.h"
#include "thread_timer_api.h"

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
  ShowAnswering(monitor::AnsweringState::StoppedAnswering(adapterNumber, stoppedAt));
}

void MainFrame::ShowAnswering(monitor::AnsweringState state) {
  m_answering = std::move(state);
  m_statusShowsAnswering = true;
  SetStatusText(monitor::AnsweringStateText(m_answering), 0);
}

void MainFrame::SayStatus(const wxString& message) {
  m_statusShowsAnswering = false;
  SetStatusText(message, 0);
}

int MainFrame::CountDevices(const driver::StatisticsBlock& block) {
  return model::CountSnapshotDevices(block);
}

void MainFrame::StopStatisticsSampling() {
  if (m_timerId != 0) {
    KillTimer(nullptr, m_timerId);
  }
  m_timerId = 0;
  m_sampledAdapter = -1;
}

void MainFrame::ReplaceStaleStatus(int adapterNumber) {
  if (!m_answering.StaleOnceAnswering()) {
    return;
  }
  // A message said since stays; the state it covers is known all the same.
  if (m_statusShowsAnswering) {
    ShowAnswering(monitor::AnsweringState::Answering(adapterNumber));
  } else {
    m_answering = monitor::AnsweringState::Answering(adapterNumber);
  }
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
  m_sampledAdapter = adapter.adapterNumber;
  m_timerId =
      static_cast<unsigned int>(SetTimer(nullptr, 0, m_statisticsIntervalMs, StatisticsTimerProc));
  ReplaceStaleStatus(adapter.adapterNumber);
}

void MainFrame::OnStatisticsTimer() {
  const UserAction tick(*this);
  const int selection = m_adapterChoice->GetSelection();
  const int sampled = m_sampledAdapter;
  // Disarm first, so that at most one expiry is ever pending; only a completed
  // tick arms the timer again.
  StopStatisticsSampling();
  const driver::AdapterInfo* selected = AdapterAt(selection);
  // The snapshot is of the adapter sampling started on; the counters of any
  // other are never set against it.
  if (selected == nullptr || selected->adapterNumber != sampled) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  if (!m_controller.ReadStatistics(static_cast<uint32_t>(adapter.adapterNumber), *m_curStats)) {
    ReportStoppedFigures(adapter.adapterNumber);
    return;
  }
  // m_prevStats holds the snapshot sampling started from or the last tick's,
  // both of the topology the pages show (a change never gets past a tick).
  if (!model::SameTopology(*m_prevStats, *m_curStats)) {
    // The topology changed (a device came, went or moved to another port; the
    // device count alone misses a move): re-discovery refills the pages and
    // starts sampling again for the adapter it shows. Said first, so that a
    // failure during the re-discovery is what the line shows last.
    SayStatus(monitor::DevicesChangedText(adapter.adapterNumber));
    RefreshAdapterList();
    return;
  }

  model::TickFigures figures;
  model::ComputeTickFigures(*m_prevStats, *m_curStats, figures);
  KeepPendingFigures(figures);
  ShowPendingFigures(m_notebook->GetCurrentPage());

  std::swap(m_prevStats, m_curStats);
  m_sampledAdapter = sampled;
  m_timerId =
      static_cast<unsigned int>(SetTimer(nullptr, 0, m_statisticsIntervalMs, StatisticsTimerProc));
}

void MainFrame::KeepPendingFigures(const model::TickFigures& figures) {
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const model::ChannelFigures& channel = figures.channels[c];
    // An absent channel and an unlisted port leave what was pending, as
    // they leave the texts, untouched.
    if (!channel.present) {
      continue;
    }
    model::ChannelFigures& pending = m_pendingFigures.channels[c];
    for (int p = 0; p < model::kCountedPortCount; ++p) {
      if (channel.ports[p].shown) {
        pending.ports[p] = channel.ports[p];
      }
    }
    pending.present = true;
    pending.gaugeValue = channel.gaugeValue;
    std::memcpy(pending.queueDepthText, channel.queueDepthText, sizeof pending.queueDepthText);
    std::memcpy(pending.mbText, channel.mbText, sizeof pending.mbText);
    std::memcpy(pending.ioText, channel.ioText, sizeof pending.ioText);
  }
}

void MainFrame::ShowPendingFigures(const wxWindow* page) {
  if (page == nullptr) {
    return;
  }
  if (page == m_generalPage) {
    ShowPendingChannelFigures();
    return;
  }
  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (page == m_channelPage[c]) {
      ShowPendingPortFigures(c);
      return;
    }
  }
}

void MainFrame::ShowAllPendingFigures() {
  ShowPendingChannelFigures();
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ShowPendingPortFigures(c);
  }
}

void MainFrame::ShowPendingChannelFigures() {
  for (int c = 0; c < driver::kChannelCount; ++c) {
    model::ChannelFigures& channel = m_pendingFigures.channels[c];
    if (!channel.present) {
      continue;
    }
    channel.present = false;
    // The gauge refuses values beyond its range, so a depth above it shows
    // as a full bar; the number beside it carries the real value.
    wxGauge* gauge = m_portQueueGauge[c];
    const int value = std::min(channel.gaugeValue, gauge->GetRange());
    if (gauge->GetValue() != value) {
      gauge->SetValue(value);
    }
    SetLabelIfChanged(m_portQueueDepthText[c], channel.queueDepthText);
    SetLabelIfChanged(m_portMBsText[c], channel.mbText);
    SetLabelIfChanged(m_portIOsText[c], channel.ioText);
  }
}

void MainFrame::ShowPendingPortFigures(int channel) {
  for (int p = 0; p < model::kCountedPortCount; ++p) {
    model::PortFigures& port = m_pendingFigures.channels[channel].ports[p];
    if (!port.shown) {
      continue;
    }
    port.shown = false;
    SetLabelIfChanged(m_pmMBsText[channel][p], port.mbText);
    SetLabelIfChanged(m_pmIOsText[channel][p], port.ioText);
  }
}

void MainFrame::OnPageChanged(wxBookCtrlEvent& event) {
  ShowPendingFigures(m_notebook->GetCurrentPage());
  event.Skip();
}
