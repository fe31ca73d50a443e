// The program's entry point: wxWidgets creates the one MainApp and runs its loop.
#include "app/main_frame.h"

wxIMPLEMENT_APP(MainApp);
