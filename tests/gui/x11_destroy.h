// A widget's X window destroyed by another client of the display.
#pragma once

#include <gtk/gtk.h>

namespace guitest {

// False when the widget has no X window or the display could not be opened.
bool DestroyWindowFromOutside(GtkWidget* widget);

}  // namespace guitest
