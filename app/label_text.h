// Setting a static text relays the text out even when it does not change, and
// the pages hold a few hundred texts that the two-second tick and a repeated
// fill mostly set to what they already show. These skip that case; any other
// text is set as before, so every label still shows the latest figure.
#pragma once

#include <wx/control.h>
#include <wx/stattext.h>
#include <wx/string.h>

// As text->SetLabel(label).
inline void SetLabelIfChanged(wxStaticText* text, const wxString& label) {
  if (text->GetLabel() != label) {
    text->SetLabel(label);
  }
}

// As text->SetLabelText(plain): the plain text is shown as it stands.
inline void SetLabelTextIfChanged(wxStaticText* text, const wxString& plain) {
  SetLabelIfChanged(text, wxControl::EscapeMnemonics(plain));
}
