// The window's fixed layout was drawn for a compact 8-point dialog font and
// compact controls. Where the toolkit's own defaults differ, this gives the
// window those metrics; where they already match, it does nothing. The build
// picks the implementation for the wxWidgets port in use.
#pragma once

#include <wx/font.h>

// Call once, after the toolkit has started and before the first window is
// created. Setting VELKOR_NATIVE_THEME=1 in the environment keeps the
// desktop's own font and theme (for example a large-text setting).
void UseLayoutMetrics();

class wxStaticText;
class wxWindow;

// The font the main frame hands down to every control it creates, for the
// DPI window is drawn at, or wxNullFont where UseLayoutMetrics already made
// the toolkit's default fit.
wxFont LayoutFont(const wxWindow* window);

// Whether the user asked for the desktop's own font and theme
// (VELKOR_NATIVE_THEME=1).
bool NativeThemeRequested();

// The controls of a page sit at fixed places, so a text that changes on it
// can move nothing outside it. Where the toolkit would otherwise measure and
// place the whole window again and redraw the whole notebook for each such
// change (GTK), this keeps that work inside the page; elsewhere it does
// nothing. Call for each notebook page before its controls are made.
void KeepRelayoutInside(wxWindow* page);

// A figure that a tick rewrites is one short line in a box of fixed size.
// Where the toolkit measures each new text as one that may wrap (GTK: the
// font's metrics and a trial line break besides the line itself), this makes
// it measure the one line only; elsewhere it does nothing. The text looks
// the same.
void MeasureAsOneLine(wxStaticText* text);

// Whether the controls of a notebook page that is not shown need the
// toolkit's idle-time pass. Each pass visits every window; on GTK a control
// has nothing to do in it while its page is out of sight, so the pass may
// leave out the thousand controls of the pages not shown. Elsewhere every
// control keeps its part in the pass.
bool HiddenPageControlsNeedIdle();

// Each paint of a window that holds controls (the frame, a notebook page)
// starts with an erase of its background. Where the toolkit draws that
// background itself from the window's style and the erase would only build a
// drawing context with the frame's font and colours looked up anew (GTK),
// this leaves the background to the toolkit alone; elsewhere it does nothing.
// Call before the window is first drawn.
void LeaveBackgroundToToolkit(wxWindow* window);

class wxTopLevelWindow;

// Where another program can destroy the window's native window under the
// toolkit (X11: XDestroyWindow), the toolkit would drop its widget behind
// wxWidgets' back and leave the process running with nothing on screen. This
// closes the window then, as Exit does, so the program ends with its usual
// clean-up; elsewhere it does nothing. Call once for the main frame.
void CloseWhenDestroyedFromOutside(wxTopLevelWindow* window);
