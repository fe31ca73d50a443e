// Windows gives new controls the desktop's message font: Segoe UI 9 on
// current releases, Tahoma 8 under older ones and Wine. Both run wider and
// taller than the layout's boxes allow ("Port Multiplier" into the link
// speed, two-line headers cut in half), so the frame hands its controls the
// classic 8-point dialog font the layout was measured with. Every Windows
// release carries it.
#include "app/layout_metrics.h"

void UseLayoutMetrics() {}

wxFont LayoutFont() {
  if (NativeThemeRequested()) {
    return wxNullFont;
  }
  return wxFont(wxFontInfo(8).FaceName("MS Sans Serif"));
}
