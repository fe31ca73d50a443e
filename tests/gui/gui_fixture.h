// A fixture for tests of the real main window: emulated adapters served
// in-process on a private device root, the frame built against them, and
// helpers that act as the user does (choosing, clicking, pressing).
//
// Link velkor_gui_test_support: it also brings the test main, which starts
// wxWidgets on the X display before the tests run.
#pragma once

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "sim/server.h"
#include "tests/support/scenario_builders.h"
#include "tests/support/scoped_device_root.h"

// Dialog expectations that fail the running test instead of asserting.
class GtestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GtestModalHook
#include <wx/testing.h>

class GtestModalHook : public wxTestingModalHook {
 public:
  GtestModalHook(const char* file, int line, const char* func)
      : wxTestingModalHook(file, line, func) {}

 protected:
  void ReportFailure(const wxString& message) override;
};

// A message box expected in a test: answers OK and keeps what it showed.
struct SeenMessageBox {
  wxString message;
  wxString caption;
  long style = 0;
  int count = 0;
};
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
 public:
  explicit ExpectMessageBox(SeenMessageBox* seen) : m_seen(seen) {}

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override;

 private:
  SeenMessageBox* m_seen;
};

// Counts every modal dialog that no expectation answered and dismisses it, so
// an unexpected box fails a check instead of blocking the test.
class DialogCounter : public wxModalDialogHook {
 public:
  int count = 0;

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;
};

namespace guitest {

// Scenario builders, reachable here as the window's tests name them.
using testscenario::Adapter;
using testscenario::DeviceChannel;
using testscenario::Disk;
using testscenario::PmChannel;

// The label of a text, a page title and so on as plain UTF-8.
std::string Str(const wxString& text);

// Runs the event loop until done() holds; false when limitMs pass first.
bool RunLoopUntil(const std::function<bool()>& done, int limitMs);

// A statistics interval for tests of the real timer: short enough that
// waiting for a few ticks costs little.
constexpr unsigned int kShortTickMs = 50;

}  // namespace guitest

class GuiFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves the scenario on the private device root. Call before OpenFrame.
  void StartDriver(const sim::Scenario& scenario);
  // Builds the main frame as start-up does (the first discovery included),
  // sampling every statisticsIntervalMs.
  MainFrame* OpenFrame();
  // Destroys the frame now, as closing the window does.
  void CloseFrame();
  // Runs the event loop until the frame has read every drive's health that
  // its last page fill left due; false when limitMs pass first.
  bool WaitForHealthReads(int limitMs = 30000);

  // User actions, delivered through the frame's event routing.
  static void Choose(wxComboBox* chooser, int index);
  static void Click(wxCheckBox* box);
  static void Press(wxButton* button);
  void Menu(int id);

  std::vector<std::string> PageTitles() const;
  size_t Requests() const { return emulator->RequestCount(); }
  // Lets pending events and idle processing (deferred deletion) run.
  static void ProcessPending();

  // Held by pointer so that a suite sharing one frame can keep the root its
  // server serves with the frame.
  std::unique_ptr<testsupport::ScopedDeviceRoot> root =
      std::make_unique<testsupport::ScopedDeviceRoot>();
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>(1000);
  std::unique_ptr<sim::Emulator> emulator;
  std::unique_ptr<sim::Server> server;
  // The product's interval by default: a test that ticks by hand must not see
  // the real timer fire in between. Set before OpenFrame.
  unsigned int statisticsIntervalMs = kStatisticsIntervalMs;
  wxWeakRef<MainFrame> frame;
  DialogCounter unexpectedDialogs;
};

// A suite whose cases only read the frame shares one: the suite's first case
// opens it (OpenSharedFrame), the cases after it read the same frame, and the
// suite's end closes it. Under Wine a frame's thousand controls take seconds
// to build and to destroy. A case must leave the frame as it found it; one
// that makes the frame send the adapter anything but a statistics read fails.
class SharedFrameFixture : public GuiFixture {
 public:
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;
  // Serves the suite's scenario and opens the frame its cases share.
  virtual void OpenSharedFrame() = 0;

 private:
  struct Kept;
  static Kept& KeptBetweenCases();
};
