// Destroys a widget's X window through a connection of its own, as another
// program would. Kept apart from the tests: Xlib's macros (None, Bool,
// Status) clash with the test framework's names.
#include "tests/gui/x11_destroy.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace guitest {

bool DestroyWindowFromOutside(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) {
    return false;
  }
  Display* other = XOpenDisplay(nullptr);
  if (other == nullptr) {
    return false;
  }
  XDestroyWindow(other, GDK_WINDOW_XID(window));
  XSync(other, False);
  XCloseDisplay(other);
  return true;
}

}  // namespace guitest
