#include "app/ellipsized_text.h"

#include <wx/tooltip.h>

EllipsizedText::EllipsizedText(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxStaticText(parent, wxID_ANY, wxEmptyString, pos, size,
                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END) {
  // A new size or font may cut a text that fitted, or show one whole.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    UpdateToolTip();
    event.Skip();
  });
}

void EllipsizedText::SetLabel(const wxString& label) {
  wxStaticText::SetLabel(label);
  UpdateToolTip();
}

void EllipsizedText::SetWholeName(const wxString& whole) {
  if (whole != m_wholeName) {
    m_wholeName = whole;
    UpdateToolTip();
  }
}

void EllipsizedText::UpdateToolTip() {
  wxString tip =
      CutTextToolTip(GetLabelText(), GetClientSize().GetWidth(),
                     [this](const wxString& text) { return GetTextExtent(text).GetWidth(); });
  // A name the driver cut is cut too, however wide the box.
  wxString shown = GetLabelText();
  shown.Trim(true);
  if (!shown.empty() && m_wholeName.length() > shown.length() && m_wholeName.StartsWith(shown)) {
    tip = m_wholeName;
  }
  if (tip.empty()) {
    if (GetToolTip() != nullptr) {
      UnsetToolTip();
    }
  } else if (GetToolTipText() != tip) {
    SetToolTip(tip);
  }
}

wxString CutTextToolTip(const wxString& plain, int boxWidth,
                        const std::function<int(const wxString&)>& textWidth) {
  wxString name = plain;
  name.Trim(true);
  if (name.empty() || textWidth(name) <= boxWidth) {
    return {};
  }
  return name;
}
