// The one MainApp; the entry point that starts it is the port's (gtk/ or
// default/entry.cpp).
#include "app/main_frame.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);
