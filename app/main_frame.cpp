// The main frame: construction with its fixed layout, the event table, and the
// Exit and About commands.
#include "app/main_frame.h"

#include <wx/gauge.h>
#include <wx/statbox.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "app/ellipsized_text.h"
#include "app/fixed_layout.h"
#include "app/layout_metrics.h"
#include "monitor/status_line.h"
#include "velkor_version.h"

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
  EVT_MENU(ID_Quit, MainFrame::OnQuit)
  EVT_MENU(ID_About, MainFrame::OnAbout)
  EVT_COMBOBOX(ID_AdapterChoice, MainFrame::OnAdapterChoice)
  EVT_COMBOBOX(ID_DebugModuleChoice, MainFrame::OnDebugModule)
  EVT_BUTTON(ID_Refresh, MainFrame::OnRefresh)
  EVT_NOTEBOOK_PAGE_CHANGED(ID_Notebook, MainFrame::OnPageChanged)
  EVT_COMMAND_RANGE(ID_DebugFlagFirst, ID_DebugFlagLast, wxEVT_CHECKBOX, MainFrame::OnDebugFlag)
  EVT_COMMAND_RANGE(ID_PortCheckFirst, ID_PortCheckLast, wxEVT_CHECKBOX, MainFrame::OnQueuingBox)
  EVT_CHECKBOX(ID_PortCheckAll, MainFrame::OnAllNormalBox)
  EVT_COMMAND_RANGE(ID_WriteCacheCheckFirst, ID_ReadAheadCheckLast, wxEVT_CHECKBOX,
                    MainFrame::OnCacheBox)
  EVT_COMMAND_RANGE(ID_PortChoiceFirst, ID_PortChoiceLast, wxEVT_COMBOBOX,
                    MainFrame::OnQueueDepthChoice)
wxEND_EVENT_TABLE()

namespace {
constexpr long kChooserStyle = wxCB_SIMPLE | wxCB_READONLY;
constexpr long kPageStyle = wxTAB_TRAVERSAL | wxNO_BORDER;

// A notebook page. The toolkit's idle-time pass, which follows every event
// and so every tick, visits each window of the frame: most of them are the
// controls of the channel pages, which are not shown. Where those controls
// have nothing to do in it, a page that is not the notebook's shown page
// takes its own part only; its controls get theirs once it is shown.
class NotebookPage : public wxPanel {
 public:
  explicit NotebookPage(wxNotebook* notebook)
      : wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, kPageStyle),
        m_notebook(notebook) {
    LeaveBackgroundToToolkit(this);
  }

  bool SendIdleEvents(wxIdleEvent& event) override {
    if (HiddenPageControlsNeedIdle() || m_notebook->GetCurrentPage() == this) {
      return wxPanel::SendIdleEvents(event);
    }
    // The page's own part; it handles no idle event.
    OnInternalIdle();
    return false;
  }

 private:
  const wxNotebook* m_notebook;
};

wxStaticText* Text(wxWindow* parent, int x, int y, int width, int height,
                   const wxString& label = wxEmptyString, wxWindowID id = wxID_ANY) {
  const LayoutSlot slot(parent, x, y, width, height);
  return slot.Keep(new wxStaticText(parent, id, label, slot.Position(), slot.Size(), 0));
}

// A figure that a tick rewrites keeps the box of its slot: a text that
// resized itself to each new figure would make the toolkit measure it anew
// and lay its page out again, every two seconds.
wxStaticText* FigureText(wxWindow* parent, int x, int y, int width) {
  const LayoutSlot slot(parent, x, y, width, 20);
  auto* text = slot.Keep(new wxStaticText(parent, wxID_ANY, wxEmptyString, slot.Position(),
                                          slot.Size(), wxST_NO_AUTORESIZE));
  MeasureAsOneLine(text);
  return text;
}

// A drive's name can be far wider than its column: the text keeps its box
// and ends in "..." instead of running into the next column.
wxStaticText* NameText(wxWindow* parent, int x, int y, int width) {
  const LayoutSlot slot(parent, x, y, width, 20);
  return slot.Keep(new EllipsizedText(parent, slot.Position(), slot.Size()));
}

wxCheckBox* Box(wxWindow* parent, wxWindowID id, int x, int y) {
  const LayoutSlot slot(parent, x, y, 20, 20);
  return slot.Keep(new wxCheckBox(parent, id, wxEmptyString, slot.Position(), slot.Size(), 0));
}

wxComboBox* Chooser(wxWindow* parent, wxWindowID id, int x, int y, int width) {
  const LayoutSlot slot(parent, x, y, width, 20);
  return slot.Keep(new wxComboBox(parent, id, wxEmptyString, slot.Position(), slot.Size(), 0,
                                  nullptr, kChooserStyle));
}

void GroupBox(wxWindow* parent, const wxString& label, int x, int y, int width, int height) {
  const LayoutSlot slot(parent, x, y, width, height);
  slot.Keep(new wxStaticBox(parent, wxID_ANY, label, slot.Position(), slot.Size()));
}

}  // namespace

MainFrame::MainFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                     unsigned int statisticsIntervalMs)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE),
      m_statisticsIntervalMs(statisticsIntervalMs) {
  // The size is in 96-DPI pixels, as is every control's place.
  SetSize(FromDIP(size));
  // Set before any control exists, so that every control inherits it.
  if (const wxFont font = LayoutFont(this); font.IsOk()) {
    SetFont(font);
  }
  // Moved to a monitor of another DPI: the toolkit resizes the frame, the
  // controls and their font follow.
  Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
    FollowDpiChange(this);
    event.Skip();
  });

  auto* fileMenu = new wxMenu;
  fileMenu->Append(ID_About, "&About...", wxEmptyString);
  fileMenu->AppendSeparator();
  fileMenu->Append(ID_Quit, "E&xit", wxEmptyString);
  auto* menuBar = new wxMenuBar;
  menuBar->Append(fileMenu, "&File");
  SetMenuBar(menuBar);

  CreateStatusBar(1, wxSTB_SIZEGRIP, 0);
  SayStatus("Velkor GUI");
  CloseWhenDestroyedFromOutside(this);

  SetBackgroundColour(wxColour(200, 200, 200));
  LeaveBackgroundToToolkit(this);

  for (auto& rows : m_pmPortEntry) {
    std::fill(std::begin(rows), std::end(rows), -1);
  }
  CreateControls();
  m_healthTimer.Bind(wxEVT_TIMER, &MainFrame::OnHealthTimer, this);
  const UserAction startUp(*this);
  RefreshAdapterList();
}

MainFrame::UserAction::UserAction(MainFrame& frame)
    : m_frame(frame),
      m_outermost(!frame.m_controller.InOperation()),
      m_shownAtStart(ShownAdapterNumber()),
      m_operation(frame.m_controller) {}

int MainFrame::UserAction::ShownAdapterNumber() const {
  if (m_frame.m_adapterChoice == nullptr) {
    return -1;
  }
  const driver::AdapterInfo* shown = m_frame.AdapterAt(m_frame.m_adapterChoice->GetSelection());
  return shown == nullptr ? -1 : shown->adapterNumber;
}

MainFrame::UserAction::~UserAction() {
  const driver::ControllerApi& controller = m_frame.m_controller;
  if (!m_outermost || controller.FirstSilentAdapter() < 0) {
    return;
  }
  // Only the shown adapter's silence stops its figures; another adapter that
  // did not answer is named, and the shown one goes on being sampled.
  for (const int shown : {m_shownAtStart, ShownAdapterNumber()}) {
    if (controller.IsSilent(shown)) {
      m_frame.StopStatisticsSampling();
      m_frame.ReportStoppedFigures(shown);
      return;
    }
  }
  std::vector<int> silent;
  for (int n = 0; n < driver::kMaxAdapters; ++n) {
    if (controller.IsSilent(n)) {
      silent.push_back(n);
    }
  }
  m_frame.ShowAnswering(monitor::AnsweringState::NotAnswering(silent));
}

MainFrame::~MainFrame() {
  // The statistics timer reaches the frame through theMainFrame; it must not
  // fire once the frame is gone.
  StopStatisticsSampling();
  m_healthTimer.Stop();
  if (theMainFrame == this) {
    theMainFrame = nullptr;
  }
}

void MainFrame::CreateControls() {
  m_adapterChoice = Chooser(this, ID_AdapterChoice, 10, 20, 200);
  GroupBox(this, "Choose Adapter", 0, 0, 220, 60);
  const LayoutSlot refreshSlot(this, 240, 20, 80, 20);
  m_refreshButton = refreshSlot.Keep(
      new wxButton(this, ID_Refresh, "Refresh", refreshSlot.Position(), refreshSlot.Size()));
  const LayoutSlot notebookSlot(this, 0, 100, 980, 400);
  m_notebook = notebookSlot.Keep(
      new wxNotebook(this, ID_Notebook, notebookSlot.Position(), notebookSlot.Size()));

  m_generalPage = new NotebookPage(m_notebook);
  m_debugMsgsPage = new NotebookPage(m_notebook);
  m_debugPage = new NotebookPage(m_notebook);
  for (wxPanel*& page : m_channelPage) {
    page = new NotebookPage(m_notebook);
  }
  // A page is drawn only once the notebook holds it: on Windows a child not
  // yet added would show as a fragment at the notebook's corner.
  for (wxPanel* page : {m_generalPage, m_debugMsgsPage, m_debugPage}) {
    page->Hide();
  }
  for (wxPanel* page : m_channelPage) {
    page->Hide();
  }

  // The pages a tick writes figures on.
  KeepRelayoutInside(m_generalPage);
  for (wxPanel* page : m_channelPage) {
    KeepRelayoutInside(page);
  }
  CreateGeneralPage();
  for (int c = 0; c < driver::kChannelCount; ++c) {
    CreateChannelPage(c);
  }

  m_debugModuleChoice = Chooser(m_debugMsgsPage, ID_DebugModuleChoice, 10, 20, 200);
}

void MainFrame::CreateGeneralPage() {
  wxPanel* page = m_generalPage;
  m_pciInfoText = Text(page, 20, 20, 360, 20, wxEmptyString, ID_PciInfoText);
  GroupBox(page, "Adapter PCI Interface Properties", 0, 0, 400, 60);

  for (int c = 0; c < driver::kChannelCount; ++c) {
    const int y = 100 + 30 * c;
    Text(page, 5, y, 40, 20, wxString::Format("#%d", c));
    m_portConnectionText[c] = Text(page, 30, y, 70, 20);
    m_portSpeedText[c] = Text(page, 100, y, 60, 20);
    m_portVendorText[c] = NameText(page, 160, y, 160);
    m_portCheck[c] = Box(page, ID_PortCheckFirst + c, 330, y);
    m_portQueuingText[c] = Text(page, 360, y, 100, 20);
    m_portPmSwitchText[c] = Text(page, 480, y, 100, 20);
    m_portChoice[c] = Chooser(page, ID_PortChoiceFirst + c, 580, y, 50);
    // As wide as the gap to IO/s: a figure box over its neighbour would wipe
    // the neighbour's figure each time it redraws (Windows).
    m_portMBsText[c] = FigureText(page, 640, y, 40);
    m_portIOsText[c] = FigureText(page, 680, y, 60);
    const LayoutSlot gaugeSlot(page, 740, y, 100, 20);
    m_portQueueGauge[c] =
        gaugeSlot.Keep(new wxGauge(page, wxID_ANY, driver::kQueueDepthMax, gaugeSlot.Position(),
                                   gaugeSlot.Size(), wxGA_HORIZONTAL | wxGA_SMOOTH));
    m_portQueueDepthText[c] = FigureText(page, 850, y, 50);
    // Failing or Warning when a drive of the channel is; its tooltip names
    // the ports.
    m_portHealthMark[c] = Text(page, 905, y, 65, 20);
  }

  const int headerY = 70;
  Text(page, 5, headerY, 20, 20, "Ch");
  Text(page, 30, headerY, 70, 20, "Connection");
  Text(page, 100, headerY, 40, 20, "Speed");
  Text(page, 160, headerY, 160, 20, "Device Vendor");
  m_portCheckAll = Box(page, ID_PortCheckAll, 330, headerY);
  Text(page, 360, headerY, 160, 20, "ATA DMA Mode");
  Text(page, 460, headerY, 160, 20, "PM Switching Mode");
  Text(page, 640, headerY, 60, 20, "MB/s");
  Text(page, 680, headerY, 60, 20, "IO/s");
  Text(page, 740, headerY, 100, 20, "Queue Depth");
  Text(page, 905, headerY, 65, 20, "Health");

  // The right-hand boxes reach past the queue-depth number, so that no edge
  // runs through it.
  GroupBox(page, wxEmptyString, 25, 60, 290, 275);
  GroupBox(page, wxEmptyString, 565, 60, 335, 275);
  GroupBox(page, wxEmptyString, 0, 85, 900, 250);
  GroupBox(page, wxEmptyString, 0, 60, 900, 275);
}

void MainFrame::CreateChannelPage(int channel) {
  wxPanel* page = m_channelPage[channel];
  for (int p = 0; p < driver::kPmPortsPerChannel; ++p) {
    const int y = 60 + 20 * p;
    m_pmPortLabel[channel][p] = Text(page, 0, y, 80, 20, wxString::Format("PMPort #%d", p));
    m_pmVendorText[channel][p] = NameText(page, 80, y, 160);
    // The multiplier's own port has no device settings or figures.
    if (p == driver::PmControlPort) {
      break;
    }
    m_pmWriteCacheCheck[channel][p] = Box(page, ID_WriteCacheCheckFirst + 16 * channel + p, 340, y);
    m_pmReadAheadCheck[channel][p] = Box(page, ID_ReadAheadCheckFirst + 16 * channel + p, 410, y);
    m_pmSataGenText[channel][p] = Text(page, 250, y, 60, 20);
    m_pmMBsText[channel][p] = FigureText(page, 460, y, 60);
    m_pmIOsText[channel][p] = FigureText(page, 520, y, 60);
    m_pmQueuingModesText[channel][p] = Text(page, 580, y, 80, 20);
    // Clear of the widest queuing modes, "NCQ, TCQ, Normal", which runs past its
    // box.
    m_pmHealthText[channel][p] = Text(page, 690, y, 70, 20);
  }

  const int headerY = 10;
  Text(page, 0, headerY, 60, 20, "PM Port");
  Text(page, 80, headerY, 60, 20, "Vendor");
  Text(page, 250, headerY, 60, 20, "SATA Gen");
  Text(page, 320, headerY, 60, 20, "Write Cache");
  Text(page, 390, headerY, 60, 20, "Read Ahead");
  Text(page, 460, headerY, 60, 40, "MB/Sec");
  Text(page, 520, headerY, 60, 40, "IO/Sec");
  Text(page, 580, headerY, 80, 40, "Suppported Queuing Modes");
  Text(page, 690, headerY, 70, 20, "Health");
}

void MainFrame::OnQuit(wxCommandEvent& /*event*/) {
  wxMessageBox("OK - You are exiting Hello World", "About Hello World", wxOK | wxICON_INFORMATION,
               this);
  Close(true);
}

void MainFrame::OnAbout(wxCommandEvent& /*event*/) {
  // The caption carries the version; the text stays as it always was.
  wxMessageBox("This is a wxWindows Hello world sample",
               "About Hello World (Velkor GUI " VELKOR_VERSION_STRING ")",
               wxOK | wxICON_INFORMATION, this);
}
