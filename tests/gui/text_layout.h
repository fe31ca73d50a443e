// Where the static texts of a page actually put their ink: each label is
// wrapped at word boundaries to its box's width and drawn from the box's top
// left corner, as the native static-text controls do, and measured with the
// control's own font. Toolkit-neutral, so every port's GUI tests use it.
#pragma once

#include <wx/wx.h>

#include <string>
#include <vector>

namespace guitest {

struct PlacedText {
  std::string label;
  wxRect box;              // The control's position and size in its parent.
  wxRect ink;              // What its wrapped label covers, in the same space.
  int lines = 0;           // Lines the label wraps to in its box.
  int unwrappedWidth = 0;  // The whole label on one line, trailing spaces included.
  int controlWidth = 0;    // The width the control itself asks for, unwrapped.
};

// Lines of text as a box of the given width breaks them: at spaces, never
// inside a word; a word wider than the box stands on a line of its own.
std::vector<wxString> WrapToWidth(const wxString& text, int width, const wxDC& dc);

// Every shown static text with a label among the page's children.
std::vector<PlacedText> PlacedTexts(const wxWindow* page);

// What keeps the texts from being read whole: ink past its box or its page,
// inks that touch or overlap, or a font that measures narrower than the
// control draws. One line per fault; empty when every text is legible.
std::vector<std::string> LegibilityFaults(const std::vector<PlacedText>& texts,
                                          const wxSize& pageSize);

// Texts that a group box's left or right edge runs through: an edge drawn
// across a figure strikes it out. One line per fault.
std::vector<std::string> BoxEdgeFaults(const std::vector<PlacedText>& texts, const wxWindow* page);

}  // namespace guitest
