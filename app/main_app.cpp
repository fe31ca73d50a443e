#include "app/layout_metrics.h"
#include "app/main_frame.h"

MainFrame* theMainFrame = nullptr;

bool MainApp::OnInit() {
  UseLayoutMetrics();
  auto* frame = new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600));
  theMainFrame = frame;
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}
