// The pages of the chosen adapter: the host-bus line, one row per channel on
// the General page and one row per port on each channel's page.
#include <wx/gauge.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ellipsized_text.h"
#include "app/label_text.h"
#include "app/main_frame.h"
#include "ata/cache_switch.h"
#include "model/formats.h"
#include "model/page_model.h"
#include "monitor/status_line.h"
#include "reader/adapter_reader.h"

namespace {

// Driver texts (device models) are bytes, not necessarily UTF-8; showing them
// byte for byte keeps an odd model visible instead of turning it into nothing.
wxString Bytes(const std::string& text) { return {text.data(), wxConvISO8859_1, text.size()}; }

// The model as the drive reports it, for the tooltip of a name cut short.
void SetWholeName(wxStaticText* text, const wxString& whole) {
  if (auto* name = dynamic_cast<EllipsizedText*>(text); name != nullptr) {
    name->SetWholeName(whole);
  }
}

}  // namespace

// The connection, speed and model of the General page's row. A channel that
// shows a device again gets its gauge back; the empty-channel steps disabled
// it.
void MainFrame::ShowChannelTexts(const model::ChannelView& view) {
  const int channel = view.channel;
  SetLabelIfChanged(m_portSpeedText[channel], view.speedText);
  if (view.attached == driver::AttachDevice) {
    SetLabelTextIfChanged(m_portVendorText[channel], Bytes(view.modelText));
    const monitor::HealthDrive& drive = m_health.drives[channel][0];
    SetWholeName(m_portVendorText[channel],
                 drive.present ? Bytes(drive.identify.model) : wxString());
  } else {
    SetLabelIfChanged(m_portVendorText[channel], view.modelText);
    SetWholeName(m_portVendorText[channel], wxString());
  }
  SetLabelIfChanged(m_portConnectionText[channel], view.connectionText);
  m_portChoice[channel]->Enable();
  m_portQueueGauge[channel]->Enable();
}

// Returns false when the register read failed and the fill must stop. The
// box is offered before the register is looked at, so a failed read leaves
// it enabled.
bool MainFrame::ShowQueuing(const model::ChannelView& view) {
  const int channel = view.channel;
  m_portCheck[channel]->Enable();
  if (!view.configRead) {
    return false;
  }
  if (view.attached == driver::AttachDevice) {
    ShowChannelTexts(view);
  }
  m_portCheck[channel]->Enable(view.switchable);
  m_portCheck[channel]->SetValue(view.queued);
  m_portQueued[channel] = view.queued;
  SetLabelIfChanged(m_portQueuingText[channel], view.queuingText);
  return true;
}

void MainFrame::ShowPortRows(const model::ChannelView& view) {
  for (int p = 0; p < driver::kPmPortsPerChannel; ++p) {
    const model::PortRowSlot& row = view.rows[static_cast<size_t>(p)];
    if (row.fill == model::RowFill::Show) {
      ShowPmPortRow(row.entryIndex, view.channel, p, true);
    } else if (row.fill == model::RowFill::Clear) {
      ShowPmPortRow(0, view.channel, p, false);
    }
  }
}

// Returns false when a register read failed and the fill must stop.
bool MainFrame::ShowAttachedChannel(const model::ChannelView& view) {
  if (view.attached == driver::AttachPortMultiplier && view.hasEntry) {
    ShowChannelTexts(view);
  }
  if (view.readsConfig && !ShowQueuing(view)) {
    return false;
  }
  ShowPortRows(view);
  return true;
}

void MainFrame::ShowEmptyChannel(int channel) {
  SetLabelIfChanged(m_portSpeedText[channel], wxEmptyString);
  SetLabelIfChanged(m_portVendorText[channel], wxEmptyString);
  SetWholeName(m_portVendorText[channel], wxString());
  SetLabelIfChanged(m_portConnectionText[channel], wxEmptyString);
  SetLabelIfChanged(m_portMBsText[channel], wxEmptyString);
  SetLabelIfChanged(m_portIOsText[channel], wxEmptyString);
  // The number beside the gauge goes with the rest of the row, so an empty
  // channel shows no stale queue depth.
  SetLabelIfChanged(m_portQueueDepthText[channel], wxEmptyString);
  m_portQueueGauge[channel]->Disable();
  m_portQueueGauge[channel]->SetValue(0);
  m_portCheck[channel]->Disable();
  m_portCheck[channel]->SetValue(false);
  m_portQueued[channel] = false;
  SetLabelIfChanged(m_portQueuingText[channel], wxEmptyString);
  SetLabelIfChanged(m_portPmSwitchText[channel], wxEmptyString);
  m_portChoice[channel]->Disable();
  m_portChoice[channel]->Clear();
  SetLabelIfChanged(m_portHealthMark[channel], wxEmptyString);
  m_portHealthMark[channel]->UnsetToolTip();
}

void MainFrame::ShowAdapter() {
  const int sel = m_adapterChoice->GetSelection();
  const driver::AdapterInfo* selected = AdapterAt(sel);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  // Sampling is of the adapter shown before: it ends here, so that a fill
  // that fails leaves no tick setting this adapter's counters against it.
  // Its last figures reach the hidden pages first, as they would have at
  // their tick, so that the fill decides what the texts show.
  StopStatisticsSampling();
  ShowAllPendingFigures();
  m_portCheckAll->Enable();

  const std::string pciLine = model::PciLineText(adapter);
  if (!pciLine.empty()) {
    SetLabelIfChanged(m_pciInfoText, pciLine);
  }

  // Every page is offered, and the fill drops the pages of the channels it
  // finds empty, as far as it gets.
  ChannelPageSet channelPages;
  channelPages.fill(true);
  const bool filled = FillPages(sel, channelPages);
  ShowPages(channelPages);
  if (filled) {
    StartStatisticsSampling();
    StartHealthReads();
  }
}

bool MainFrame::FillPages(int sel, ChannelPageSet& channelPages) {
  // Everything the pages need is read first, each register once; the read
  // stops at its first failure, and the fill shows what it got up to there.
  // The topology read identifies every drive; what it does not keep of that
  // (the whole model, SMART) is kept for the health reads.
  std::vector<reader::IdentifySector> identified;
  const reader::AdapterReport report =
      reader::ReadAdapterReport(m_controller, m_adapters, sel, m_ports, &identified);
  if (report.failure.step == reader::ReadStep::Topology) {
    // An adapter that stopped answering is said by the action that asked it;
    // any other failure is said here, or the pages would empty in silence.
    if (!report.failure.outcome.TimedOut()) {
      const driver::RequestOutcome& outcome = report.failure.outcome;
      const bool tableFull = outcome.request == driver::Request::PortTopology &&
                             outcome.result == driver::RequestOutcome::Result::Refused;
      SayStatus(
          monitor::TopologyFailedText(report.failure.adapterNumber, outcome.status, tableFull));
    }
    return false;
  }
  KeepIdentifiedDrives(m_adapters[sel].adapterNumber, identified);

  // The items never change; only a chooser that an empty channel cleared needs
  // them again.
  for (wxComboBox* choice : m_portChoice) {
    if (choice->GetCount() == static_cast<unsigned int>(driver::kQueueDepthMax)) {
      continue;
    }
    choice->Clear();
    for (int depth = 1; depth <= driver::kQueueDepthMax; ++depth) {
      choice->Append(model::QueueDepthItemText(depth));
    }
  }
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const int32_t depth = report.channels[static_cast<size_t>(c)].view.queueDepth;
    m_portQueueDepth[c] = depth;
    m_portChoice[c]->SetSelection(model::QueueDepthIndex(depth));
  }

  // Descending, as the registers were read: a failed read leaves the
  // channels below it as they were.
  for (int c = driver::kChannelCount - 1; c >= 0; --c) {
    const model::ChannelView& view = report.channels[static_cast<size_t>(c)].view;
    if (!view.shown) {
      channelPages[static_cast<size_t>(c)] = false;
      ShowEmptyChannel(c);
    } else if (!ShowAttachedChannel(view)) {
      return false;
    } else {
      ShowChannelHealthMark(c);
    }
    // The switching mode comes from the register the queuing box showed.
    SetLabelIfChanged(m_portPmSwitchText[c],
                      view.showsSwitching ? wxString(view.switchingText) : wxString());
  }
  return true;
}

void MainFrame::EmptyPages() {
  StopStatisticsSampling();
  m_healthTimer.Stop();
  m_health.adapterNumber = -1;
  for (auto& channel : m_health.drives) {
    std::fill(std::begin(channel), std::end(channel), monitor::HealthDrive{});
  }
  // Every figure is emptied below: none waits to be shown.
  m_pendingFigures = model::TickFigures{};
  SetLabelIfChanged(m_pciInfoText, wxEmptyString);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ShowEmptyChannel(c);
    for (int p = 0; p < driver::kPmPortsPerChannel; ++p) {
      ShowPmPortRow(0, c, p, false);
    }
  }
  m_portCheckAll->Disable();
  RebuildDebugPage(false);
  // As at a start without a driver: the notebook offers no page.
  for (size_t index = m_notebook->GetPageCount(); index-- > 0;) {
    m_notebook->RemovePage(index);
  }
  for (wxPanel* page : {m_generalPage, m_debugMsgsPage, m_debugPage}) {
    page->Hide();
  }
  for (wxPanel* page : m_channelPage) {
    page->Hide();
  }
  ShowAnswering(monitor::AnsweringState::NoAdapters());
}

void MainFrame::ShowPages(const ChannelPageSet& channelPages) {
  struct Page {
    wxPanel* panel;
    wxString title;
    bool kept;
  };
  std::vector<Page> pages;
  pages.push_back({m_generalPage, "General", true});
  for (int c = 0; c < driver::kChannelCount; ++c) {
    pages.push_back({m_channelPage[c], wxString::Format("Channel #%d", c),
                     channelPages[static_cast<size_t>(c)]});
  }
  pages.push_back({m_debugMsgsPage, "Debug Msgs", true});
  pages.push_back({m_debugPage, "Debug", true});

  // Pages keep their order, so the notebook holds the kept ones as a run in
  // that order. Taking pages out and putting them back costs the toolkit
  // far more than the fill, so only a change of the set touches the notebook.
  for (size_t index = m_notebook->GetPageCount(); index-- > 0;) {
    const wxWindow* held = m_notebook->GetPage(index);
    const bool kept = std::any_of(pages.begin(), pages.end(), [held](const Page& page) {
      return page.kept && page.panel == held;
    });
    if (!kept) {
      m_notebook->RemovePage(index);
    }
  }
  size_t index = 0;
  for (const Page& page : pages) {
    if (!page.kept) {
      // A page out of the notebook is hidden: on Windows it would otherwise
      // still be drawn, over the notebook's corner and the shown page.
      page.panel->Hide();
      continue;
    }
    if (index >= m_notebook->GetPageCount() || m_notebook->GetPage(index) != page.panel) {
      // Pages wait hidden until they are added; from then on the notebook
      // shows the selected one (GTK hides the tab of a hidden page).
      page.panel->Show();
      m_notebook->InsertPage(index, page.panel, page.title, page.panel == m_generalPage);
    }
    ++index;
  }
  m_notebook->SetSelection(0);
}

void MainFrame::ShowPmPortRow(int entryIndex, int channel, int port, bool fill) {
  if (fill) {
    // Row 15 has no device controls, and the index must name a table entry.
    if (port >= driver::PmControlPort || entryIndex < 0 || entryIndex >= driver::kPortTableSize) {
      return;
    }
    m_pmPortEntry[channel][port] = entryIndex;
    const model::PortRowView row = model::DerivePortRow(m_ports[entryIndex]);
    m_pmPortLabel[channel][port]->Enable();
    m_pmVendorText[channel][port]->Enable();
    SetLabelTextIfChanged(m_pmVendorText[channel][port], Bytes(row.modelText));
    const monitor::HealthDrive& drive = m_health.drives[channel][port];
    SetWholeName(m_pmVendorText[channel][port],
                 drive.present ? Bytes(drive.identify.model) : wxString());
    wxCheckBox* writeCache = m_pmWriteCacheCheck[channel][port];
    writeCache->Enable(row.writeCacheOffered);
    writeCache->SetValue(row.writeCacheOn);
    wxCheckBox* readAhead = m_pmReadAheadCheck[channel][port];
    readAhead->Enable(row.readAheadOffered);
    readAhead->SetValue(row.readAheadOn);
    SetLabelIfChanged(m_pmSataGenText[channel][port], row.speedText);
    m_pmSataGenText[channel][port]->Enable();
    m_pmQueuingModesText[channel][port]->Enable();
    SetLabelIfChanged(m_pmQueuingModesText[channel][port], row.queuingModesText);
    ShowDriveHealth(channel, port);
    return;
  }

  m_pmPortEntry[channel][port] = -1;
  m_pmPortLabel[channel][port]->Disable();
  SetLabelIfChanged(m_pmVendorText[channel][port], wxEmptyString);
  SetWholeName(m_pmVendorText[channel][port], wxString());
  if (port == driver::PmControlPort) {
    return;
  }
  ShowDriveHealth(channel, port);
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
  const UserAction click(*this);
  SwitchCacheBox(event.GetId(), event.IsChecked());
}

void MainFrame::SwitchCacheBox(int boxId, bool on) {
  const bool writeCache = boxId < ID_ReadAheadCheckFirst;
  const int slot = boxId - (writeCache ? ID_WriteCacheCheckFirst : ID_ReadAheadCheckFirst);
  const int channel = slot / 16;
  const int port = slot % 16;
  if (channel < 0 || channel >= driver::kChannelCount || port >= driver::PmControlPort) {
    return;
  }
  wxCheckBox* box =
      writeCache ? m_pmWriteCacheCheck[channel][port] : m_pmReadAheadCheck[channel][port];
  const int entryIndex = m_pmPortEntry[channel][port];
  const driver::AdapterInfo* adapter = AdapterAt(m_adapterChoice->GetSelection());
  // A row that no longer shows a device of the chosen adapter has nothing to
  // switch: the box keeps showing what was last read.
  if (adapter == nullptr || entryIndex < 0 || entryIndex >= driver::kPortTableSize ||
      m_ports[entryIndex].valid == 0 || m_ports[entryIndex].channel != channel) {
    box->SetValue(!on);
    return;
  }
  driver::PortInfo& entry = m_ports[entryIndex];
  const ata::CacheSetting& setting = writeCache ? ata::kWriteCacheSetting : ata::kLookAheadSetting;
  // The row's own device, by the address the driver listed it under.
  const ata::DeviceAddress device{static_cast<uint32_t>(adapter->adapterNumber), entry.channel,
                                  entry.pmPort};
  const ata::CacheSwitchResult result =
      ata::SwitchCacheAndReadBack(m_controller, device, setting, on);

  monitor::CacheDevice named;
  named.channel = entry.channel;
  named.pmPort = entry.pmPort;
  named.behindPortMultiplier = adapter->attached[channel] == driver::AttachPortMultiplier;
  named.model = model::TrimEnd(model::DerivePortRow(entry).modelText);
  const std::string settingName = writeCache ? "write cache" : "read ahead";
  auto say = [&](monitor::CacheSwitchOutcome outcome) {
    SayStatus(Bytes(monitor::CacheSwitchText(adapter->adapterNumber, settingName, on, named,
                                             outcome, result.status)));
  };
  if (result.step != ata::CacheSwitchResult::Step::Switched) {
    box->SetValue(!on);
    say(result.step == ata::CacheSwitchResult::Step::Refused
            ? monitor::CacheSwitchOutcome::Refused
            : monitor::CacheSwitchOutcome::NotReadBack);
    return;
  }
  // IDENTIFY reports both settings; the row shows them as the device now does.
  const ata::IdentifyInfo& after = result.after;
  entry.writeCacheSupported = after.writeCache.supported ? 1 : 0;
  entry.writeCacheEnabled = after.writeCache.enabled ? 1 : 0;
  entry.readAheadSupported = after.lookAhead.supported ? 1 : 0;
  entry.readAheadEnabled = after.lookAhead.enabled ? 1 : 0;
  ShowPmPortRow(entryIndex, channel, port, true);
  if (ata::Reported(after, setting).enabled != on) {
    say(monitor::CacheSwitchOutcome::KeptByTheDevice);
  }
}
