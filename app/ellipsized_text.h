// A text box for a name that may be wider than its column: the box keeps its
// size and ends the text in "...", and a text it cuts shows whole as the
// box's tooltip. Only cut texts get one: a tooltip repeating what is already
// readable would only cover the rows below it.
#pragma once

#include <wx/stattext.h>

#include <functional>

class EllipsizedText : public wxStaticText {
 public:
  EllipsizedText(wxWindow* parent, const wxPoint& pos, const wxSize& size);

  // Every change of text, whoever makes it, decides the tooltip anew.
  void SetLabel(const wxString& label) override;
  // The whole name the shown one may be cut from (the driver keeps only the
  // first characters of a model): while the shown name begins it and is
  // shorter, the box's tooltip is the whole name. Empty for none.
  void SetWholeName(const wxString& whole);

 private:
  void UpdateToolTip();

  wxString m_wholeName;
};

// The tooltip of a box boxWidth pixels wide showing plain (mnemonics not
// escaped): the whole text when the box cuts it, else empty. Blanks at the
// end are not part of the name and are neither measured nor shown.
// textWidth measures a text in the box's font.
wxString CutTextToolTip(const wxString& plain, int boxWidth,
                        const std::function<int(const wxString&)>& textWidth);
