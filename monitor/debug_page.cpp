// The "Debug Msgs" page: the driver's debug flags per module, built at run
// time from the driver's own description and written back at every click.
#include <cstring>
#include <string>

#include "app/fixed_layout.h"
#include "app/main_frame.h"
#include "model/debug_view.h"
#include "monitor/status_line.h"
#include "reader/debug_masks.h"

namespace {

wxString NameText(const std::string& name) {
  wxString text = wxString::FromUTF8(name.data(), name.size());
  // A name that is not UTF-8 is shown byte for byte rather than dropped.
  if (text.empty() && !name.empty()) {
    text = wxString::From8BitData(name.data(), name.size());
  }
  return text;
}

}  // namespace

void MainFrame::RebuildDebugPage(bool keepModule) {
  std::memset(&m_debugMasks, 0, sizeof(m_debugMasks));
  const int selection = m_adapterChoice->GetSelection();
  const int keptModule = keepModule ? m_debugModuleChoice->GetSelection() : 0;

  m_debugModuleChoice->Clear();
  for (int i = 0; i < kDebugFlagSlots; ++i) {
    if (m_debugFlagCheck[i] != nullptr) {
      m_debugFlagCheck[i]->Destroy();
    }
    if (m_debugFlagText[i] != nullptr) {
      m_debugFlagText[i]->Destroy();
    }
    m_debugFlagCheck[i] = nullptr;
    m_debugFlagText[i] = nullptr;
  }

  const driver::AdapterInfo* selected = AdapterAt(selection);
  if (selected == nullptr) {
    return;
  }
  const driver::AdapterInfo& adapter = *selected;
  if (!m_controller.ReadDebugMasks(static_cast<uint32_t>(adapter.adapterNumber), m_debugMasks)) {
    return;
  }

  const model::DebugView view = model::DeriveDebugView(m_debugMasks);
  if (!view.HasDebugMessages()) {
    m_debugModuleChoice->Append(model::kNoDebugMessagesText);
    m_debugModuleChoice->SetSelection(0);
    return;
  }

  m_debugModuleChoice->Append(model::kAllModulesText);
  for (const std::string& name : view.moduleNames) {
    m_debugModuleChoice->Append(NameText(name));
  }
  for (int i = 0; i < view.flagCount; ++i) {
    const int y = 80 + 20 * i;
    const LayoutSlot boxSlot(m_debugMsgsPage, 40, y, 20, 20);
    m_debugFlagCheck[i] = boxSlot.Keep(new wxCheckBox(
        m_debugMsgsPage, ID_DebugFlagFirst + i, wxEmptyString, boxSlot.Position(), boxSlot.Size()));
    const LayoutSlot textSlot(m_debugMsgsPage, 60, y, 200, 20);
    m_debugFlagText[i] = textSlot.Keep(new wxStaticText(
        m_debugMsgsPage, wxID_ANY, NameText(view.flagNames[static_cast<size_t>(i)]),
        textSlot.Position(), textSlot.Size()));
  }

  // A module the driver no longer reports falls back to "All Modules" rather
  // than leaving the chooser without a selection.
  m_debugModuleChoice->SetSelection(view.IsModuleChoice(keptModule) ? keptModule : 0);
  ShowDebugFlags();
}

void MainFrame::ShowDebugFlags() {
  const int module = m_debugModuleChoice->GetSelection();
  if (module == wxNOT_FOUND) {
    return;
  }
  const model::DebugView view = model::DeriveDebugView(m_debugMasks);
  if (!view.IsModuleChoice(module)) {
    return;
  }

  const uint32_t mask = view.ShownMask(module);
  for (int i = 0; i < view.flagCount; ++i) {
    if (m_debugFlagCheck[i] != nullptr) {
      m_debugFlagCheck[i]->SetValue(model::DebugView::FlagOn(mask, i));
    }
  }
}

void MainFrame::OnDebugModule(wxCommandEvent& /*event*/) { ShowDebugFlags(); }

void MainFrame::OnDebugFlag(wxCommandEvent& /*event*/) {
  const UserAction click(*this);
  const int module = m_debugModuleChoice->GetSelection();
  const int selection = m_adapterChoice->GetSelection();
  if (module == wxNOT_FOUND || AdapterAt(selection) == nullptr) {
    return;
  }
  const model::DebugView view = model::DeriveDebugView(m_debugMasks);
  if (!view.IsModuleChoice(module)) {
    return;
  }
  const int moduleCount = view.moduleCount;

  uint32_t mask = 0;
  for (int i = 0; i < view.flagCount; ++i) {
    if (m_debugFlagCheck[i] != nullptr && m_debugFlagCheck[i]->GetValue()) {
      mask |= 1U << i;
    }
  }

  const int shownNumber = m_adapters[selection].adapterNumber;
  const auto adapterNumber = static_cast<uint32_t>(shownNumber);
  // The boxes keep the user's clicks after a refusal; the status line says the
  // driver did not take them.
  auto reportRefused = [this, &view, shownNumber, mask](int refusing) {
    const std::string& name = view.moduleNames[static_cast<size_t>(refusing)];
    SayStatus(monitor::DebugMaskRefusedText(shownNumber, refusing, NameText(name).utf8_string(),
                                            mask, m_controller.LastOutcome().status));
  };
  // "All Modules" writes every module; any other choice its one module.
  const int first = module == 0 ? 0 : module - 1;
  const int end = module == 0 ? moduleCount : module;
  for (int j = first; j < end; ++j) {
    m_debugMasks.moduleMasks[j] = mask;
  }
  const int refusing = reader::WriteDebugMask(m_controller, adapterNumber, first, end, mask);
  if (refusing >= 0) {
    reportRefused(refusing);
    return;
  }

  // The rebuild destroys every flag box, the clicked one included, so it runs
  // once this click's dispatch has finished. A frame destroyed before then
  // drops the pending call with its other events.
  CallAfter([this] { RebuildDebugPage(true); });
}
