// The window's controls sit at fixed positions and sizes, written in pixels
// of a 96-DPI display. Each is converted by the DPI of the window it is made
// in, so the layout keeps its proportions on a scaled display, and is placed
// again when the window moves to a monitor of another DPI.
#pragma once

#include <wx/gdicmn.h>
#include <wx/window.h>

// One control's place in the fixed layout. Made from the 96-DPI rectangle
// and the parent the control goes in; Position() and Size() are in the
// parent's pixels at its DPI now. Keep() remembers the 96-DPI rectangle with
// the control for FollowDpiChange.
class LayoutSlot {
 public:
  LayoutSlot(const wxWindow* parent, int x, int y, int width, int height);

  wxPoint Position() const { return m_scaled.GetPosition(); }
  wxSize Size() const { return m_scaled.GetSize(); }

  template <typename Control>
  Control* Keep(Control* control) const {
    Remember(control);
    return control;
  }

 private:
  void Remember(wxWindow* control) const;

  wxRect m_layout;
  wxRect m_scaled;
};

// The 96-DPI rectangle a LayoutSlot kept with control, or an empty one for a
// control placed otherwise (a notebook page, the status bar).
wxRect LayoutRectOf(const wxWindow* control);

// After the DPI of window changed: every control under it that has a
// LayoutSlot is placed again at the new DPI, and where the port hands down a
// font of its own (LayoutFont), the font for the new DPI goes to window and
// every window under it.
void FollowDpiChange(wxWindow* window);
