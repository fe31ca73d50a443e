// The per-channel settings of the General page: command queuing on or off and
// the queue depth. Each handler compares every channel's control with the
// state remembered for it and sends a request only where they differ.
#include <vector>

#include "app/main_frame.h"
#include "model/formats.h"
#include "model/page_model.h"
#include "monitor/status_line.h"
#include "reader/channel_settings.h"

void MainFrame::OnQueuingBox(wxCommandEvent& /*event*/) {
  const UserAction click(*this);
  const int selection = m_adapterChoice->GetSelection();
  const driver::AdapterInfo* selected = AdapterAt(selection);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;

  bool wanted[driver::kChannelCount] = {};
  for (int c = 0; c < driver::kChannelCount; ++c) {
    wanted[c] = m_portCheck[c]->GetValue();
  }
  // The refill below reads the channels' configuration back and shows what
  // the adapter still does; the status line says why a box went back.
  const std::vector<reader::RefusedSetting> refusals = reader::SendQueuing(
      m_controller, static_cast<uint32_t>(adapter.adapterNumber), wanted, m_portQueued);
  if (!refusals.empty()) {
    // One click changes one box and the header box turns every channel off,
    // so the refusals that matter asked for the same switch as the first.
    const bool refusedOn = refusals.front().value != 0;
    std::vector<int> refused;
    for (const reader::RefusedSetting& refusal : refusals) {
      if ((refusal.value != 0) == refusedOn) {
        refused.push_back(refusal.channel);
      }
    }
    SayStatus(monitor::QueuingRefusedText(adapter.adapterNumber, refusedOn, refused,
                                          refusals.front().outcome.status));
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
  // A chooser left without a selection (the adapter reported a depth outside
  // 1..31) stands for no depth at all.
  int wanted[driver::kChannelCount] = {};
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const int item = m_portChoice[c]->GetSelection();
    wanted[c] = item == wxNOT_FOUND ? 0 : item + 1;
  }
  // A depth taken is recorded in the adapter's record, which every later fill
  // starts from; a refused one leaves the adapter on its previous depth, and
  // the chooser must not pretend otherwise.
  const std::vector<reader::RefusedSetting> refusals =
      reader::SendQueueDepths(m_controller, m_adapters[selection], wanted, m_portQueueDepth);
  for (const reader::RefusedSetting& refusal : refusals) {
    SayStatus(monitor::QueueDepthRefusedText(m_adapters[selection].adapterNumber, refusal.channel,
                                             refusal.value, refusal.outcome.status));
    m_portChoice[refusal.channel]->SetSelection(
        model::QueueDepthIndex(m_portQueueDepth[refusal.channel]));
  }
}
