// The per-channel settings of the General page: command queuing on or off and
// the queue depth. Each handler compares every channel's control with the
// state remembered for it and sends a request only where they differ.
#include <vector>

#include "app/main_frame.h"
#include "model/formats.h"
#include "model/page_model.h"
#include "monitor/status_line.h"

void MainFrame::OnQueuingBox(wxCommandEvent& /*event*/) {
  const UserAction click(*this);
  const int selection = m_adapterChoice->GetSelection();
  const driver::AdapterInfo* selected = AdapterAt(selection);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  const auto adapterNumber = static_cast<uint32_t>(adapter.adapterNumber);

  // Refusals asked for the same switch as the first one; one click changes
  // one box and the header box turns every channel off.
  std::vector<int> refused;
  bool refusedOn = false;
  uint32_t refusedError = 0;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const bool queued = m_portCheck[c]->GetValue();
    if (queued == m_portQueued[c]) {
      continue;
    }
    m_portQueued[c] = queued;
    // The refill below reads the channel's configuration back and shows what
    // the adapter still does; the status line says why the box went back.
    if (!m_controller.SetQueuingOff(adapterNumber, static_cast<uint32_t>(c), !queued)) {
      if (refused.empty()) {
        refusedOn = queued;
        refusedError = m_controller.LastOutcome().status;
      }
      if (queued == refusedOn) {
        refused.push_back(c);
      }
    }
  }
  if (!refused.empty()) {
    SayStatus(monitor::QueuingRefusedText(adapter.adapterNumber, refusedOn, refused, refusedError));
  }
  ShowAdapter();
}

void MainFrame::OnAllNormalBox(wxCommandEvent& event) {
  // The header box is an action, not a state: it never stays checked.
  m_portCheckAll->SetValue(false);
  for (wxCheckBox* box : m_portCheck) {
    box->SetValue(false);
  }
  OnQueuingBox(event);
}

void MainFrame::OnQueueDepthChoice(wxCommandEvent& /*event*/) {
  const UserAction choice(*this);
  const int selection = m_adapterChoice->GetSelection();
  const driver::AdapterInfo* selected = AdapterAt(selection);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  const auto adapterNumber = static_cast<uint32_t>(adapter.adapterNumber);

  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (!model::TakesSetting(adapter.attached[c])) {
      continue;
    }
    // A chooser left without a selection (the adapter reported a depth outside
    // 1..31) stands for no depth at all; sending 0 would be a bogus setting.
    const int item = m_portChoice[c]->GetSelection();
    if (item == wxNOT_FOUND) {
      continue;
    }
    const int depth = item + 1;
    if (depth == m_portQueueDepth[c]) {
      continue;
    }

    const int previous = m_portQueueDepth[c];
    m_portQueueDepth[c] = depth;
    if (!m_controller.SetQueueDepth(adapterNumber, static_cast<uint32_t>(c),
                                    static_cast<uint32_t>(depth))) {
      // The adapter still uses the previous depth; the chooser must not
      // pretend otherwise.
      SayStatus(monitor::QueueDepthRefusedText(adapter.adapterNumber, c, depth,
                                               m_controller.LastOutcome().status));
      m_portQueueDepth[c] = previous;
      m_portChoice[c]->SetSelection(model::QueueDepthIndex(previous));
      continue;
    }
    // The adapter now uses this depth: the record every later fill starts
    // from says so.
    m_adapters[selection].queueDepth[c] = depth;
  }
}
