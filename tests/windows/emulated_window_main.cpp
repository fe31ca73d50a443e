// velkor-gui-emulated.exe: the window exactly as velkor-gui.exe builds it,
// with the adapter driver emulated in-process on a scenario file, so the
// window can be run and looked at under Wine without the real driver.
//
//   velkor-gui-emulated.exe SCENARIO.json [--page PAGE] [--adapter ENTRY] [--startup-time]
//
// PAGE names a notebook page to bring to the front ("General",
// "Channel #1", "Debug Msgs"); ENTRY is the adapter chooser's entry to show.
// --startup-time prints the milliseconds from the program's start until its
// event loop runs with the window shown, and ends (scripts/bench).
#include <wx/combobox.h>
#include <wx/notebook.h>
#include <wx/wx.h>

#include <chrono>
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
bool g_timeStartup = false;
const std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();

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
    // The window's size as Windows has it, its frame included (wine-checks
    // compares it across DPIs).
    const wxSize size = theMainFrame->GetSize();
    static_cast<void>(std::printf("window %d x %d\n", size.x, size.y));
    static_cast<void>(std::fflush(stdout));
    if (g_timeStartup) {
      // Runs once the event loop has handled what showing the window queued.
      CallAfter([] {
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - g_started;
        static_cast<void>(std::printf("startup_ms %.1f\n", elapsed.count()));
        static_cast<void>(std::fflush(stdout));
        theMainFrame->Destroy();
      });
    }
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(EmulatedApp);

int main(int argc, char** argv) {
  const char* usage =
      "usage: velkor-gui-emulated SCENARIO.json [--page PAGE] [--adapter ENTRY] "
      "[--startup-time]\n";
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
    } else if (option == "--startup-time") {
      g_timeStartup = true;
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
