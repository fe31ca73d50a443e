#include "app/fixed_layout.h"

#include <wx/clntdata.h>

#include <vector>

#include "app/layout_metrics.h"

namespace {

// The 96-DPI rectangle, kept as the control's own client object: converting
// back from the pixels of one DPI to those of another would round twice.
class LayoutRect : public wxClientData {
 public:
  explicit LayoutRect(const wxRect& rect) : m_rect(rect) {}
  const wxRect& Rect() const { return m_rect; }

 private:
  wxRect m_rect;
};

const LayoutRect* Kept(const wxWindow* control) {
  // wxEvtHandler's own client object: a chooser's per-item data is apart.
  const wxEvtHandler* handler = control;
  return dynamic_cast<const LayoutRect*>(handler->GetClientObject());
}

wxRect Scaled(const wxWindow* parent, const wxRect& layout) {
  return {parent->FromDIP(layout.GetPosition()), parent->FromDIP(layout.GetSize())};
}

// The window and every window under it, top-level ones (dialogs) aside.
void Follow(wxWindow* window, const wxFont& font) {
  std::vector<wxWindow*> pending{window};
  while (!pending.empty()) {
    wxWindow* current = pending.back();
    pending.pop_back();
    if (font.IsOk()) {
      current->SetFont(font);
    }
    if (const LayoutRect* kept = Kept(current);
        kept != nullptr && current->GetParent() != nullptr) {
      current->SetSize(Scaled(current->GetParent(), kept->Rect()));
    }
    for (wxWindow* child : current->GetChildren()) {
      if (!child->IsTopLevel()) {
        pending.push_back(child);
      }
    }
  }
}

}  // namespace

LayoutSlot::LayoutSlot(const wxWindow* parent, int x, int y, int width, int height)
    : m_layout(x, y, width, height), m_scaled(Scaled(parent, m_layout)) {}

void LayoutSlot::Remember(wxWindow* control) const {
  wxEvtHandler* handler = control;
  handler->SetClientObject(new LayoutRect(m_layout));
}

wxRect LayoutRectOf(const wxWindow* control) {
  const LayoutRect* kept = Kept(control);
  return kept != nullptr ? kept->Rect() : wxRect();
}

void FollowDpiChange(wxWindow* window) {
  Follow(window, LayoutFont(window));
  window->Refresh();
}
