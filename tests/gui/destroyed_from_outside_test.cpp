// The window's X window destroyed by another program (XDestroyWindow, as a
// window manager or xdotool may do): the frame closes as Exit closes it, so
// the program ends with its usual clean-up instead of running on with
// nothing on screen.
#include <gtk/gtk.h>

#include "tests/gui/gui_fixture.h"
#include "tests/gui/x11_destroy.h"
#include "tests/support/scenario_builders.h"

namespace {

class DestroyedFromOutside : public GuiFixture {};

TEST_F(DestroyedFromOutside, FrameClosesAndSamplingEnds) {
  sim::Scenario scenario;
  sim::AdapterModel adapter = testscenario::Adapter(0, 0x1200, "pci-x 133");
  adapter.channels[0] = testscenario::DeviceChannel(testscenario::Disk("OUTSIDE DISK"));
  scenario.adapters = {adapter};
  StartDriver(scenario);
  OpenFrame();
  ASSERT_TRUE(frame);
  GtkWidget* widget = frame->GetHandle();
  // Mapped on the display, and what the window asked of it on the way done:
  // only a request that follows the destruction may fail.
  ASSERT_TRUE(guitest::RunLoopUntil(
      [widget] {
        GdkWindow* window = gtk_widget_get_window(widget);
        gdk_display_sync(gdk_display_get_default());
        return window != nullptr && gdk_window_is_viewable(window) && !gtk_events_pending();
      },
      5000));
  ASSERT_TRUE(guitest::DestroyWindowFromOutside(widget));

  EXPECT_TRUE(guitest::RunLoopUntil([this] { return !frame; }, 5000))
      << "the frame outlived its X window";
  EXPECT_EQ(theMainFrame, nullptr);
}

}  // namespace
