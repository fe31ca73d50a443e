// velkor-gui-emulated.exe: the window exactly as velkor-gui.exe builds it,
// with the adapter driver emulated in-process on a scenario file, so the
// window can be run and looked at under Wine without the real driver.
//
//   velkor-gui-emulated.exe SCENARIO.json [--page PAGE] [--adapter ENTRY] [--dpi-aware]
//
// PAGE names a notebook page to bring to the front ("General",
// "Channel #1", "Debug Msgs"); ENTRY is the adapter chooser's entry to show.
// --dpi-aware runs the window as a DPI-aware program would run, for
// comparison with the product's manifest, which leaves scaling to Windows.
#include <windows.h>
#include <wx/combobox.h>
#include <wx/notebook.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/main_frame.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "tests/windows/emulated_device.h"

namespace {

std::string g_page;
int g_adapterEntry = 0;

class EmulatedApp : public MainApp {
 public:
  bool OnInit() override {
    if (!MainApp::OnInit()) {
      return false;
    }
    // The controls are found by their ids, as a user finds them on screen.
    auto* adapters = wxDynamicCast(theMainFrame->FindWindow(ID_AdapterChoice), wxComboBox);
    auto* notebook = wxDynamicCast(theMainFrame->FindWindow(ID_Notebook), wxNotebook);
    if (adapters == nullptr || notebook == nullptr) {
      return false;
    }
    if (g_adapterEntry > 0 && static_cast<unsigned int>(g_adapterEntry) < adapters->GetCount()) {
      adapters->SetSelection(g_adapterEntry);
      wxCommandEvent choice(wxEVT_COMBOBOX, adapters->GetId());
      choice.SetEventObject(adapters);
      choice.SetInt(g_adapterEntry);
      adapters->GetEventHandler()->ProcessEvent(choice);
    }
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
      if (notebook->GetPageText(i) == wxString::FromUTF8(g_page)) {
        notebook->SetSelection(i);
      }
    }
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(EmulatedApp);

int main(int argc, char** argv) {
  const char* usage =
      "usage: velkor-gui-emulated SCENARIO.json [--page PAGE] [--adapter ENTRY] [--dpi-aware]\n";
  if (argc < 2) {
    static_cast<void>(std::fputs(usage, stderr));
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--page" && i + 1 < argc) {
      g_page = argv[++i];
    } else if (option == "--adapter" && i + 1 < argc) {
      g_adapterEntry = std::atoi(argv[++i]);
    } else if (option == "--dpi-aware") {
      SetProcessDPIAware();
    } else {
      static_cast<void>(std::fputs(usage, stderr));
      return 2;
    }
  }
  std::unique_ptr<sim::Emulator> emulator;
  try {
    emulator = std::make_unique<sim::Emulator>(sim::LoadScenarioFile(argv[1]));
  } catch (const std::exception& error) {
    static_cast<void>(std::fprintf(stderr, "velkor-gui-emulated: %s\n", error.what()));
    return 2;
  }
  wintest::ServeEmulator(emulator.get());
  int wxArgc = 1;
  const int status = wxEntry(wxArgc, argv);
  wintest::ServeEmulator(nullptr);
  return status;
}
