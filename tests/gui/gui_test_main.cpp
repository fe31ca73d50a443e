// The main of the GUI tests: wxWidgets is started once on the X display for
// the whole run, as the program's own start-up would, then the tests run.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <cstdio>

#include "app/layout_metrics.h"

namespace {

// The frames are built by the tests, so the application itself opens nothing;
// it draws them with the metrics the program uses.
class GuiTestApp : public wxApp {
 public:
  bool OnInit() override {
    UseLayoutMetrics();
    return true;
  }
};

// A failed wxWidgets assertion is a test failure, not a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& message) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "wxWidgets assertion in " << func.utf8_string() << ": "
                                        << cond.utf8_string() << " " << message.utf8_string();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) {
    return RUN_ALL_TESTS();
  }

  wxApp::SetInstance(new GuiTestApp);
  if (!wxEntryStart(argc, argv)) {
    static_cast<void>(
        std::fputs("wxWidgets could not start; is an X display (DISPLAY) available?\n", stderr));
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  int result = 1;
  if (wxTheApp->CallOnInit()) {
    // The tests turn the loop by yielding, as a running program's main loop
    // would. wxMSW dispatches messages (timers, paints) only while an event
    // loop is active; without one every yield would leave them queued.
    wxEventLoop loop;
    const wxEventLoopActivator activeLoop(&loop);
    result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
  }
  wxEntryCleanup();
  return result;
}
