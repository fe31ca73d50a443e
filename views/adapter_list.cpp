// The adapter chooser: discovery into the adapter table and the choice of the
// adapter whose pages are shown.
#include <algorithm>
#include <iterator>
#include <vector>

#include "app/main_frame.h"
#include "model/formats.h"
#include "monitor/status_line.h"
#include "reader/adapter_reader.h"

int s_shownAdapter = -1;

const driver::AdapterInfo* MainFrame::AdapterAt(int chooserIndex) const {
  // Chooser entry i stands for table slot i.
  if (chooserIndex < 0 || chooserIndex >= driver::kAdapterTableSize) {
    return nullptr;
  }
  return &m_adapters[chooserIndex];
}

void MainFrame::RefreshAdapterList() {
  StopStatisticsSampling();

  // Each adapter number is asked on its own: those that answered are listed,
  // those that did not are named in the status line. One that answered but
  // whose host-bus registers could not be read is listed as far as it was
  // read, its PCI line left as it was.
  const reader::AdapterTable table = reader::DiscoverAdapters(m_controller);
  std::vector<driver::AdapterInfo> listed(std::begin(table.records),
                                          std::begin(table.records) + table.count);
  std::vector<int> unanswered;
  for (const reader::UnansweredAdapter& adapter : table.unanswered) {
    if (adapter.partial.adapterNumber == adapter.adapterNumber && !adapter.outcome.TimedOut()) {
      listed.push_back(adapter.partial);
    } else {
      unanswered.push_back(adapter.adapterNumber);
    }
  }
  std::sort(listed.begin(), listed.end(),
            [](const driver::AdapterInfo& a, const driver::AdapterInfo& b) {
              return a.adapterNumber < b.adapterNumber;
            });
  for (driver::AdapterInfo& slot : m_adapters) {
    slot = driver::AdapterInfo{};
    slot.adapterNumber = -1;
  }
  std::copy(listed.begin(), listed.end(), std::begin(m_adapters));

  m_adapterChoice->Clear();
  for (const driver::AdapterInfo& adapter : m_adapters) {
    if (adapter.adapterNumber != -1) {
      m_adapterChoice->Append(wxString::FromUTF8(model::AdapterEntryText(adapter)));
    }
  }

  if (m_adapters[0].adapterNumber == -1) {
    s_shownAdapter = -1;
    EmptyPages();
    if (!unanswered.empty()) {
      ShowAnswering(monitor::AnsweringState::NotAnswering(unanswered));
    }
    return;
  }
  if (!unanswered.empty()) {
    // Said first, so that what showing the adapter finds is said last.
    ShowAnswering(monitor::AnsweringState::NotAnswering(unanswered));
  }
  m_adapterChoice->SetSelection(0);
  s_shownAdapter = 0;
  ShowAdapter();
  RebuildDebugPage(false);
  // The shown adapter answering is no news while another does not.
  if (!unanswered.empty() && m_statusShowsAnswering &&
      m_answering.kind == monitor::AnsweringState::Kind::Answering &&
      m_answering.adapterNumber == m_adapters[0].adapterNumber) {
    ShowAnswering(monitor::AnsweringState::NotAnswering(unanswered));
  }
}

void MainFrame::OnRefresh(wxCommandEvent& /*event*/) {
  const UserAction refresh(*this);
  RefreshAdapterList();
}

void MainFrame::OnAdapterChoice(wxCommandEvent& event) {
  const int index = event.GetSelection();
  if (index == s_shownAdapter) {
    return;
  }
  const UserAction choice(*this);
  s_shownAdapter = index;
  ShowAdapter();
  // The debug page must describe the adapter a click writes to, never the one
  // shown before.
  RebuildDebugPage(false);
}
