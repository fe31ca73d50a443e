/*
 * Runs the real main window in a gtest process against an emulated driver. StartDriver builds the
 * emulator and the server that refers to it, OpenFrame builds the window, and the action helpers
 * hand made-up control events to its handlers. Teardown goes the other way: frame, server,
 * emulator. SharedFrameFixture parks the same objects in a static holder between cases, so one
 * window serves a whole suite.
 */
#include "tests/gui/gui_fixture.h"

#include <chrono>
#include <thread>

#include "driver/records.h"
#include "tests/gui/frame_probe.h"

void GtestModalHook::ReportFailure(const wxString& message) {
  ADD_FAILURE() << message.utf8_string();
}

// The method is const, so what the box showed goes through m_seen into the test's own struct,
// which must outlive the expectation.
int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const {
  m_seen->message = dialog->GetMessage();
  m_seen->caption = dialog->GetCaption();
  m_seen->style = dialog->GetMessageDialogStyle();
  ++m_seen->count;
  return wxID_OK;
}

// Returning an ID other than wxID_NONE makes wxWidgets skip the dialog and use that ID as its
// result.
int DialogCounter::Enter(wxDialog* /*dialog*/) {
  ++count;
  return wxID_CANCEL;
}

void DialogCounter::Exit(wxDialog* /*dialog*/) {}

namespace guitest {

std::string Str(const wxString& text) { return text.utf8_string(); }

// Measures real time, not the fixture's ManualClock. The condition is tested before the deadline,
// so one that already holds succeeds even with a limit of 0. The short sleep keeps the wait from
// spinning.
bool RunLoopUntil(const std::function<bool()>& done, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace guitest

void GuiFixture::SetUp() {
  // Every frame starts as the program does: no adapter shown yet.
  s_shownAdapter = -1;
  unexpectedDialogs.Register();
}

// The frame closes while the dialog hook is still registered, so a box shown during closing is
// counted too.
void GuiFixture::TearDown() {
  CloseFrame();
  unexpectedDialogs.Unregister();
  EXPECT_EQ(unexpectedDialogs.count, 0) << "a dialog was shown that the test did not expect";
  if (server) {
    server->Stop();
  }
  server.reset();
  emulator.reset();
}

// A failed ASSERT leaves only this function: the test is marked failed, but its body goes on.
void GuiFixture::StartDriver(const sim::Scenario& scenario) {
  sim::ValidateScenario(scenario, "test scenario");
  emulator = std::make_unique<sim::Emulator>(scenario, clock);
  sim::ServerOptions options;
  options.root = root->Path();
  options.controlSocket = false;
  server = std::make_unique<sim::Server>(*emulator, options);
  std::string error;
  ASSERT_TRUE(server->Start(&error)) << error;
}

MainFrame* GuiFixture::OpenFrame() {
  auto* created =
      new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600), statisticsIntervalMs);
  theMainFrame = created;
  created->Show(true);
  frame = created;
  return created;
}

// Destroy only schedules the deletion of a top-level window; the idle processing in ProcessPending
// carries it out, and the weak reference then turns null.
void GuiFixture::CloseFrame() {
  if (frame && !frame->IsBeingDeleted()) {
    frame->Destroy();
  }
  ProcessPending();
  EXPECT_FALSE(frame) << "the frame outlived its close";
}

bool GuiFixture::WaitForHealthReads(int limitMs) {
  return guitest::RunLoopUntil(
      [this] {
        // Done when the timer is stopped or set to more than one step, which means it waits for a
        // later round.
        const wxTimer& timer = Probe(frame).HealthTimer();
        return !timer.IsRunning() || timer.GetInterval() > monitor::kHealthStepMs;
      },
      limitMs);
}

void GuiFixture::ProcessPending() {
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

// SetSelection sends no event, so the handler is given one built here. A negative index has no
// string to look up, and the event's string stays empty.
void GuiFixture::Choose(wxComboBox* chooser, int index) {
  chooser->SetSelection(index);
  wxCommandEvent event(wxEVT_COMBOBOX, chooser->GetId());
  event.SetEventObject(chooser);
  event.SetInt(index);
  if (index >= 0) {
    event.SetString(chooser->GetString(static_cast<unsigned int>(index)));
  }
  chooser->GetEventHandler()->ProcessEvent(event);
}

void GuiFixture::Click(wxCheckBox* box) {
  // Toggled before the event goes out, so the handler finds the new state, as after a real click.
  box->SetValue(!box->GetValue());
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(box->GetValue() ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(event);
}

void GuiFixture::Press(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

void GuiFixture::Menu(int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame.get());
  frame->ProcessWindowEvent(event);
}

std::vector<std::string> GuiFixture::PageTitles() const {
  std::vector<std::string> titles;
  for (size_t i = 0; i < Probe(frame).Notebook()->GetPageCount(); ++i) {
    titles.push_back(guitest::Str(Probe(frame).Notebook()->GetPageText(i)));
  }
  return titles;
}

struct SharedFrameFixture::Kept {
  std::unique_ptr<testsupport::ScopedDeviceRoot> root;
  std::shared_ptr<sim::ManualClock> clock;
  std::unique_ptr<sim::Emulator> emulator;
  std::unique_ptr<sim::Server> server;
  wxWeakRef<MainFrame> frame;
};

// One holder serves every suite derived from this class, so TearDownTestSuite must empty it before
// the next suite starts.
SharedFrameFixture::Kept& SharedFrameFixture::KeptBetweenCases() {
  static Kept kept;
  return kept;
}

void SharedFrameFixture::SetUp() {
  Kept& kept = KeptBetweenCases();
  if (kept.frame) {
    unexpectedDialogs.Register();
    // The case's own root goes, and with it the device root it exported: the
    // kept one is exported again.
    root = std::move(kept.root);
    clock = std::move(kept.clock);
    emulator = std::move(kept.emulator);
    server = std::move(kept.server);
    frame = kept.frame;
    kept.frame.Release();
  } else {
    GuiFixture::SetUp();
    OpenSharedFrame();
    ASSERT_TRUE(frame) << "the shared frame did not open";
  }
  // Drops the requests made while opening, so that TearDown counts this case's alone.
  emulator->ClearRequestLog();
}

void SharedFrameFixture::TearDown() {
  if (!frame || !emulator) {
    // Nothing whole to keep (a frame that did not open, or one the case
    // closed): the next case opens its own.
    GuiFixture::TearDown();
    return;
  }
  // Holds only if each request was a statistics read: three ticks give 3 and 3, one more request
  // of another kind gives 4 and 3.
  EXPECT_EQ(emulator->RequestCount(), emulator->RequestCount(driver::SUB_STATISTICS))
      << "a case of a shared frame changed what the adapter holds or shows";
  unexpectedDialogs.Unregister();
  EXPECT_EQ(unexpectedDialogs.count, 0) << "a dialog was shown that the test did not expect";
  Kept& kept = KeptBetweenCases();
  kept.root = std::move(root);
  kept.clock = clock;
  kept.emulator = std::move(emulator);
  kept.server = std::move(server);
  kept.frame = frame;
  frame.Release();
}

// Static, with no fixture object left, so it works on the holder directly. If the last case kept
// no frame, the steps find nothing to do.
void SharedFrameFixture::TearDownTestSuite() {
  Kept& kept = KeptBetweenCases();
  if (kept.frame && !kept.frame->IsBeingDeleted()) {
    kept.frame->Destroy();
  }
  ProcessPending();
  EXPECT_FALSE(kept.frame) << "the shared frame outlived its close";
  if (kept.server) {
    kept.server->Stop();
  }
  kept.server.reset();
  kept.emulator.reset();
  kept.clock.reset();
  kept.root.reset();
}
