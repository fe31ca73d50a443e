// The program's entry point on other ports: wxWidgets' own (WinMain on
// Windows, where a windowed program has no console to print --version to;
// there the version is in the file's properties and the About box).
#include <wx/app.h>

wxIMPLEMENT_WXWIN_MAIN
