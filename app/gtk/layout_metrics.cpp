// GTK draws the window with the desktop's 10-11 point font and roomy theme
// controls, which the fixed pixel layout has no space for: choosers hide
// their value, headers lose lines and neighbouring texts run together. This
// gives the process an 8-point default font and compact controls instead,
// without touching the position, size or font of any control.
#include "app/layout_metrics.h"

#include <gtk/gtk.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace {

// Liberation Sans at 8 points is as wide as the Windows dialog font the
// layout was measured with; DejaVu Sans at 8 points runs wider than the
// narrowest columns (three-digit MB/s into IO/s, "Port Multiplier" into the
// speed).
constexpr const char* kLayoutFont = "Liberation Sans 8";

// Compact controls as the layout expects them, and the states the theme's
// defaults leave hard to see on the window's grey background.
constexpr const char* kLayoutStyle = R"css(
* {
  font-family: "Liberation Sans";
  font-size: 8pt;
}

/* Notebook tabs one text line high, so a channel page keeps room for its
   sixteenth row at y = 360. The scroll arrows are shrunk too: their
   height, not the tabs', set the strip's. */
notebook > header,
notebook > header.top > tabs {
  padding: 0;
  margin: 0;
}
notebook > header.top > tabs > tab {
  min-height: 0;
  min-width: 0;
  padding: 1px 6px 3px;
  border-width: 0;
  margin: 0;
}
/* A thin mark under the chosen tab that keeps clear of its label. */
notebook > header.top > tabs > tab:hover {
  box-shadow: inset 0 -2px #b0b0b0;
}
notebook > header.top > tabs > tab:checked {
  box-shadow: inset 0 -2px @theme_selected_bg_color;
}
notebook > header.top > tabs > tab * {
  min-height: 0;
  padding: 0;
  margin: 0;
}
notebook > header.top > tabs > arrow {
  min-height: 0;
  min-width: 12px;
  padding: 0;
  margin: 0;
  -gtk-icon-transform: scale(0.75);
}

/* Choosers 20 pixels high that leave room for their value beside a narrow
   arrow, as in a 50-pixel queue-depth chooser. */
combobox entry,
combobox button {
  min-height: 0;
  min-width: 0;
  padding-top: 0;
  padding-bottom: 0;
}
combobox entry { padding-left: 3px; padding-right: 1px; }
combobox button { padding-left: 1px; padding-right: 1px; }
combobox arrow { min-width: 12px; min-height: 12px; }

button {
  min-height: 0;
  min-width: 0;
  padding: 0 4px;
}

checkbutton { padding: 0; }
check {
  min-width: 13px;
  min-height: 13px;
  margin: 0;
}
/* A box that cannot be changed looks it: flat grey, its mark greyed. */
check:disabled,
check:disabled:checked {
  background-image: none;
  background-color: #d4d4d4;
  border-color: #a0a0a0;
  color: #808080;
  box-shadow: none;
}

/* Gauges fill their box like a Windows progress bar instead of drawing a
   thin line across its middle. */
progressbar.horizontal > trough {
  min-width: 0;
  min-height: 14px;
  border: 1px solid #a0a0a0;
  border-radius: 0;
}
progressbar.horizontal > trough > progress {
  min-height: 14px;
  border-radius: 0;
}

/* Group boxes keep a visible frame on the window's grey background. */
frame > border {
  border: 1px solid #909090;
  border-radius: 0;
}
)css";

}  // namespace

void UseLayoutMetrics() {
  if (NativeThemeRequested()) {
    return;
  }
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) {
    return;  // No display: nothing will be drawn.
  }

  // The settings font is what wxWidgets and GTK fall back on where no style
  // names one (wxSystemSettings, new text layouts).
  g_object_set(gtk_settings_get_for_screen(screen), "gtk-font-name", kLayoutFont, nullptr);

  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  if (gtk_css_provider_load_from_data(provider, kLayoutStyle, -1, &error) == FALSE) {
    // A style sheet GTK cannot parse leaves the desktop's look; the window
    // still works, only less legibly.
    g_warning("layout style not loaded: %s", error->message);
    g_error_free(error);
  } else {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

// The settings font set above is already the default of every control.
wxFont LayoutFont(const wxWindow* /*window*/) { return wxNullFont; }

// A page that queues its own resizes checks them itself at the next frame:
// it places its controls again within the size it has, and only a page that
// no longer fits asks the notebook and window for more. The resize mode is
// deprecated in GTK 3 but still does exactly that, and nothing in GTK 3
// replaces it.
void KeepRelayoutInside(wxWindow* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_resize_mode(GTK_CONTAINER(page->GetHandle()), GTK_RESIZE_QUEUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// wxWidgets makes every static text a wrapping label. A wrapping label
// measures itself for height-for-width at each change of text; a label that
// does not wrap measures its one line once.
void MeasureAsOneLine(wxStaticText* text) {
  gtk_label_set_line_wrap(GTK_LABEL(text->GetHandle()), FALSE);
}

// A GTK control's idle-time work is a show deferred by reparenting, its tab
// order if it holds children, and update-UI events, which the window sends
// to none of its controls: nothing a control of a page out of sight needs
// before the page is shown.
bool HiddenPageControlsNeedIdle() { return false; }

// The system style draws what the default erase did, without a drawing
// context: the window's style sheet paints its background colour.
void LeaveBackgroundToToolkit(wxWindow* window) { window->SetBackgroundStyle(wxBG_STYLE_SYSTEM); }
