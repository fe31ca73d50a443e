// The program's entry point on GTK: --help and --version are answered before
// GTK starts, which needs a display; everything else goes to wxWidgets.
#include <wx/app.h>

#include <cstdio>

#include "app/command_line.h"

int main(int argc, char** argv) {
  const InfoOptionAnswer info = AnswerInfoOption(argc, argv);
  if (info.asked) {
    static_cast<void>(std::fputs(info.text.c_str(), stdout));
    return info.status;
  }
  return wxEntry(argc, argv);
}
