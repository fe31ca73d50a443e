// The main frame's X window destroyed by another client of the display (a
// window manager's kill, xdotool, XDestroyWindow): GTK would drop the widget
// behind wxWidgets' back and leave the process running with nothing on
// screen. The frame is closed instead, in its usual order, so the program
// ends with its usual clean-up.
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "app/layout_metrics.h"

// Xlib last: its macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

wxWeakRef<wxTopLevelWindow> g_watched;
XErrorHandler g_gdkErrorHandler = nullptr;

// Requests already on their way that name one of the windows that went with
// the frame's (GDK's and GTK's own tidying up among them) fail with
// BadWindow, which would end the process before its clean-up. Once the
// window is gone those failures are expected; every other error goes to
// GDK's handler as before.
int IgnoreGoneWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) {
    return 0;
  }
  return g_gdkErrorHandler != nullptr ? g_gdkErrorHandler(display, error) : 0;
}

// Sees each X event before GDK does. The frame's own destruction marks its
// GDK window destroyed before the X server reports it; one destroyed by
// another client is still alive here.
GdkFilterReturn WatchForeignDestroy(GdkXEvent* raw, GdkEvent* /*event*/, gpointer /*data*/) {
  const auto* event = static_cast<const XEvent*>(raw);
  if (event->type != DestroyNotify || !g_watched) {
    return GDK_FILTER_CONTINUE;
  }
  GdkWindow* window = gtk_widget_get_window(g_watched->GetHandle());
  if (window == nullptr || gdk_window_is_destroyed(window) || !GDK_IS_X11_WINDOW(window) ||
      GDK_WINDOW_XID(window) != event->xdestroywindow.window) {
    return GDK_FILTER_CONTINUE;
  }
  if (g_gdkErrorHandler == nullptr) {
    g_gdkErrorHandler = XSetErrorHandler(IgnoreGoneWindows);
  }
  const wxWeakRef<wxTopLevelWindow> frame = g_watched;
  wxTheApp->CallAfter([frame] {
    if (frame) {
      frame->Close(true);
    }
  });
  return GDK_FILTER_CONTINUE;
}

// GTK would destroy the widget itself on its X window's destruction, behind
// wxWidgets' back; claiming the event leaves that to the frame's close.
gboolean KeepWidgetForTheClose(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer /*data*/) {
  return TRUE;
}

}  // namespace

void CloseWhenDestroyedFromOutside(wxTopLevelWindow* window) {
  g_signal_connect(window->GetHandle(), "destroy-event", G_CALLBACK(KeepWidgetForTheClose),
                   nullptr);
  static const bool filtering = [] {
    gdk_window_add_filter(nullptr, WatchForeignDestroy, nullptr);
    return true;
  }();
  static_cast<void>(filtering);
  g_watched = window;
}
