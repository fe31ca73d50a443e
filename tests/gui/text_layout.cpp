#include "tests/gui/text_layout.h"

#include <wx/statbox.h>

namespace guitest {

namespace {

int WidthOf(const wxString& text, const wxDC& dc) { return dc.GetTextExtent(text).GetWidth(); }

// Spaces at the end of a line take no room; at a break they are dropped.
wxString WithoutTrailingSpaces(const wxString& text) {
  wxString trimmed = text;
  trimmed.Trim(true);
  return trimmed;
}
wxString WithoutLeadingSpaces(const wxString& text) {
  wxString trimmed = text;
  trimmed.Trim(false);
  return trimmed;
}

std::string Describe(const PlacedText& text) {
  return "\"" + text.label + "\" at (" + std::to_string(text.box.x) + ", " +
         std::to_string(text.box.y) + ")";
}

std::string Rect(const wxRect& rect) {
  return std::to_string(rect.x) + ".." + std::to_string(rect.GetRight()) + " x " +
         std::to_string(rect.y) + ".." + std::to_string(rect.GetBottom());
}

}  // namespace

std::vector<wxString> WrapToWidth(const wxString& text, int width, const wxDC& dc) {
  std::vector<wxString> lines;
  for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
    wxString rest = WithoutTrailingSpaces(paragraph);
    while (!rest.empty()) {
      if (WidthOf(rest, dc) <= width) {
        lines.push_back(rest);
        break;
      }
      // The last space before which the line still fits.
      size_t breakAt = wxString::npos;
      for (size_t space = rest.find(' '); space != wxString::npos;
           space = rest.find(' ', space + 1)) {
        if (WidthOf(WithoutTrailingSpaces(rest.substr(0, space)), dc) > width) {
          break;
        }
        breakAt = space;
      }
      if (breakAt == wxString::npos) {
        breakAt = rest.find(' ');
      }
      if (breakAt == wxString::npos) {
        lines.push_back(rest);
        break;
      }
      lines.push_back(WithoutTrailingSpaces(rest.substr(0, breakAt)));
      rest = WithoutLeadingSpaces(rest.substr(breakAt));
    }
  }
  return lines;
}

std::vector<PlacedText> PlacedTexts(const wxWindow* page) {
  std::vector<PlacedText> placed;
  for (wxWindow* child : page->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    if (text == nullptr || !text->IsShown() || text->GetLabelText().empty()) {
      continue;
    }
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    PlacedText entry;
    entry.label = text->GetLabelText().utf8_string();
    // A static text grows to fit a label set later, but never below the size
    // it was placed with, which wxWidgets keeps as its minimum: that is its
    // box in the layout. It wraps its label at the width it has now.
    const wxSize placedSize =
        text->GetMinSize().IsFullySpecified() ? text->GetMinSize() : text->GetSize();
    entry.box = wxRect(text->GetPosition(), placedSize);
    const std::vector<wxString> lines =
        WrapToWidth(text->GetLabelText(), text->GetSize().GetWidth(), dc);
    wxString joined;
    for (const wxString& line : lines) {
      joined += joined.empty() ? line : "\n" + line;
    }
    const wxSize extent = dc.GetMultiLineTextExtent(joined);
    entry.ink = wxRect(entry.box.GetPosition(), extent);
    entry.lines = static_cast<int>(lines.size());
    entry.unwrappedWidth = WidthOf(text->GetLabelText(), dc);
    // The width the control asks for on its own, not the fixed size it was
    // given, which wxWidgets keeps as its minimum.
    const wxSize minSize = text->GetMinSize();
    text->SetMinSize(wxDefaultSize);
    text->InvalidateBestSize();
    entry.controlWidth = text->GetBestSize().GetWidth();
    text->SetMinSize(minSize);
    placed.push_back(entry);
  }
  return placed;
}

std::vector<std::string> LegibilityFaults(const std::vector<PlacedText>& texts,
                                          const wxSize& pageSize) {
  // A control may ask for a pixel or two more than its ink (rounding, a
  // guard against needless wrapping); more means it draws with another font.
  constexpr int kFontSlack = 2;
  std::vector<std::string> faults;
  const wxRect page(wxPoint(0, 0), pageSize);
  for (const PlacedText& text : texts) {
    if (text.ink.width > text.box.width) {
      faults.push_back(Describe(text) + " is " + std::to_string(text.ink.width) +
                       " px wide, its box " + std::to_string(text.box.width));
    }
    if (text.ink.height > text.box.height) {
      faults.push_back(Describe(text) + " wraps to " + std::to_string(text.lines) + " lines, " +
                       std::to_string(text.ink.height) + " px high in a box of " +
                       std::to_string(text.box.height));
    }
    if (!page.Contains(text.ink)) {
      faults.push_back(Describe(text) + " covers " + Rect(text.ink) + ", beyond its page " +
                       Rect(page));
    }
    if (text.controlWidth > text.unwrappedWidth + kFontSlack) {
      faults.push_back(Describe(text) + " measures " + std::to_string(text.unwrappedWidth) +
                       " px with its font but the control asks for " +
                       std::to_string(text.controlWidth) + ": it draws with another font");
    }
  }
  // Inks must keep at least one pixel apart to be read as two texts.
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size(); ++j) {
      wxRect apart = texts[i].ink;
      apart.Inflate(1, 1);
      if (apart.Intersects(texts[j].ink)) {
        faults.push_back(Describe(texts[i]) + " (" + Rect(texts[i].ink) + ") touches " +
                         Describe(texts[j]) + " (" + Rect(texts[j].ink) + ")");
      }
    }
  }
  return faults;
}

std::vector<std::string> BoxEdgeFaults(const std::vector<PlacedText>& texts, const wxWindow* page) {
  std::vector<std::string> faults;
  for (const wxWindow* child : page->GetChildren()) {
    if (dynamic_cast<const wxStaticBox*>(child) == nullptr || !child->IsShown()) {
      continue;
    }
    const wxRect box = child->GetRect();
    for (const PlacedText& text : texts) {
      const bool rowsMeet = text.ink.y <= box.GetBottom() && box.y <= text.ink.GetBottom();
      for (const int edge : {box.x, box.GetRight()}) {
        if (rowsMeet && text.ink.x <= edge && edge <= text.ink.GetRight()) {
          faults.push_back(Describe(text) + " (" + Rect(text.ink) +
                           ") is crossed by the edge at x " + std::to_string(edge) +
                           " of the box " + Rect(box));
        }
      }
    }
  }
  return faults;
}

}  // namespace guitest
