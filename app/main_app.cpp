#include "app/layout_metrics.h"
#include "app/main_frame.h"

MainFrame* theMainFrame = nullptr;

bool MainApp::OnInit() {
  UseLayoutMetrics();
  // No control of the window handles idle or update-UI events, and sending
  // them to each of its thousand controls after every event costs the
  // window more than its two-second tick does.
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  auto* frame = new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600));
  theMainFrame = frame;
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}
