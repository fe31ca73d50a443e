// The adapter chooser: discovery into the adapter table and the choice of the
// adapter whose pages are shown.
#include <algorithm>
#include <iterator>

#include "app/main_frame.h"
#include "model/formats.h"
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

  // Whatever discovery filled is listed, even when a later request failed.
  const reader::AdapterTable table = reader::DiscoverAdapters(m_controller);
  std::copy(std::begin(table.records), std::end(table.records), std::begin(m_adapters));

  m_adapterChoice->Clear();
  for (const driver::AdapterInfo& adapter : m_adapters) {
    if (adapter.adapterNumber != -1) {
      m_adapterChoice->Append(wxString::FromUTF8(model::AdapterEntryText(adapter)));
    }
  }

  if (m_adapters[0].adapterNumber == -1) {
    return;
  }
  m_adapterChoice->SetSelection(0);
  s_shownAdapter = 0;
  ShowAdapter();
  RebuildDebugPage(false);
}

void MainFrame::OnRefresh(wxCommandEvent& /*event*/) { RefreshAdapterList(); }

void MainFrame::OnAdapterChoice(wxCommandEvent& event) {
  const int index = event.GetSelection();
  if (index == s_shownAdapter) {
    return;
  }
  s_shownAdapter = index;
  ShowAdapter();
  // The debug page must describe the adapter a click writes to, never the one
  // shown before.
  RebuildDebugPage(false);
}
