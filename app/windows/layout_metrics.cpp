// Windows gives new controls the desktop's message font: Segoe UI 9 on
// current releases, Tahoma 8 under older ones and Wine. Both run wider and
// taller than the layout's boxes allow ("Port Multiplier" into the link
// speed, two-line headers cut in half), so the frame hands its controls the
// classic 8-point dialog font the layout was measured with. Every Windows
// release carries it.
//
// That font is a bitmap font drawn for 96 DPI: at another DPI Windows would
// pick the nearest of a few fixed bitmap sizes (the 96-DPI one at 120 DPI).
// There the window takes its outline twin, Microsoft Sans Serif, drawn with
// the same widths at 8 points and scaled cleanly to any DPI.
#include "app/layout_metrics.h"

#include <wx/window.h>

namespace {
constexpr int kLayoutPoints = 8;
constexpr int kLayoutDpi = 96;
}  // namespace

void UseLayoutMetrics() {}

wxFont LayoutFont(const wxWindow* window) {
  if (NativeThemeRequested()) {
    return wxNullFont;
  }
  const bool layoutDpi = window == nullptr || window->GetDPI().y == kLayoutDpi;
  return {wxFontInfo(kLayoutPoints).FaceName(layoutDpi ? "MS Sans Serif" : "Microsoft Sans Serif")};
}

// The toolkit lays out only the control whose text changed.
void KeepRelayoutInside(wxWindow* /*page*/) {}

// The toolkit measures a text as one line unless told otherwise.
void MeasureAsOneLine(wxStaticText* /*text*/) {}

// What the port does for a control at idle time is not known to wait.
bool HiddenPageControlsNeedIdle() { return true; }

// The port's own erase draws the background.
void LeaveBackgroundToToolkit(wxWindow* /*window*/) {}

void CloseWhenDestroyedFromOutside(wxTopLevelWindow* /*window*/) {}
