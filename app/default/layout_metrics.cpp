// Ports whose native dialog font and controls are the ones the layout was
// drawn for need nothing changed.
#include "app/layout_metrics.h"

void UseLayoutMetrics() {}

wxFont LayoutFont(const wxWindow* /*window*/) { return wxNullFont; }

// The toolkit lays out only the control whose text changed.
void KeepRelayoutInside(wxWindow* /*page*/) {}

// The toolkit measures a text as one line unless told otherwise.
void MeasureAsOneLine(wxStaticText* /*text*/) {}

// What the port does for a control at idle time is not known to wait.
bool HiddenPageControlsNeedIdle() { return true; }

// The port's own erase draws the background.
void LeaveBackgroundToToolkit(wxWindow* /*window*/) {}

void CloseWhenDestroyedFromOutside(wxTopLevelWindow* /*window*/) {}
