// The application's one window and the state it owns for the whole run.
#pragma once

#include <wx/datetime.h>
#include <wx/notebook.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "driver/controller_api.h"
#include "driver/records.h"
#include "model/rates.h"
#include "monitor/drive_health.h"
#include "monitor/status_line.h"
#include "reader/adapter_reader.h"

class wxGauge;
namespace model {
struct ChannelView;
}

constexpr int kDebugFlagSlots = driver::wire::kDebugSlots;
// The product samples every two seconds; tests of the tick pass a shorter
// interval to the constructor.
constexpr unsigned int kStatisticsIntervalMs = 2000;

// Control identifiers, fixed values. A range is named by its first member; the
// ranges the event table routes also name their last.
enum {
  ID_Quit = 1,
  ID_About = 2,
  ID_AdapterChoice = 3,
  ID_PciInfoText = 4,
  ID_Notebook = 5,
  ID_WriteCacheCheckFirst = 6,   // + 16 * channel + port, ports 0..14.
  ID_ReadAheadCheckFirst = 135,  // + 16 * channel + port, ports 0..14.
  ID_ReadAheadCheckLast =
      ID_ReadAheadCheckFirst + 16 * (driver::kChannelCount - 1) + (driver::PmControlPort - 1),
  ID_Refresh = 264,
  ID_DebugModuleChoice = 265,
  ID_DebugFlagFirst = 266,  // + flag 0..9.
  ID_DebugFlagLast = ID_DebugFlagFirst + kDebugFlagSlots - 1,
  ID_PortChoiceFirst = 277,  // + channel 0..7.
  ID_PortChoiceLast = ID_PortChoiceFirst + driver::kChannelCount - 1,
  ID_PortCheckFirst = 285,  // + channel 0..7.
  ID_PortCheckLast = ID_PortCheckFirst + driver::kChannelCount - 1,
  ID_PortCheckAll = 293,
};
// A routed range that ran into the next identifier would hand its events to
// the wrong handler.
static_assert(ID_ReadAheadCheckLast < ID_Refresh && ID_DebugFlagLast < ID_PortChoiceFirst &&
                  ID_PortChoiceLast < ID_PortCheckFirst && ID_PortCheckLast < ID_PortCheckAll,
              "an identifier range runs into the next identifier");

class MainFrame : public wxFrame {
 public:
  MainFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
            unsigned int statisticsIntervalMs = kStatisticsIntervalMs);
  ~MainFrame() override;

  // Menu handlers.
  void OnQuit(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);

  // Adapter list.
  void RefreshAdapterList();
  void OnRefresh(wxCommandEvent& event);
  void OnAdapterChoice(wxCommandEvent& event);

  // The table slot a chooser index stands for, or null when the index selects
  // no slot (nothing chosen).
  const driver::AdapterInfo* AdapterAt(int chooserIndex) const;

  // Property pages.
  void ShowAdapter();
  void ShowPmPortRow(int entryIndex, int channel, int port, bool fill);
  void OnCacheBox(wxCommandEvent& event);

  // Throughput sampling.
  void StartStatisticsSampling();
  void StopStatisticsSampling();
  void OnStatisticsTimer();
  static int CountDevices(const driver::StatisticsBlock& block);
  // Another page is shown: it shows the figures it missed while hidden.
  void OnPageChanged(wxBookCtrlEvent& event);

  // Drive health, read apart from the statistics tick (monitor/health_reads.cpp).
  void OnHealthTimer(wxTimerEvent& event);

  // Per-channel settings.
  void OnQueuingBox(wxCommandEvent& event);
  void OnAllNormalBox(wxCommandEvent& event);
  void OnQueueDepthChoice(wxCommandEvent& event);

  // Debug-message page.
  void RebuildDebugPage(bool keepModule);
  void ShowDebugFlags();
  void OnDebugModule(wxCommandEvent& event);
  void OnDebugFlag(wxCommandEvent& event);

  // The clock whose time the status line names when figures stop; tests set
  // their own.
  void SetWallClock(std::function<wxDateTime()> clock) { m_wallClock = std::move(clock); }
  // The seconds the driver has to answer each request (1..60); false when
  // outside them.
  bool SetRequestTimeout(unsigned int seconds) { return m_controller.SetRequestTimeout(seconds); }

 private:
  // The tests' read-only view of the state below.
  friend class MainFrameProbe;

  // Creates every control of the fixed layout, in creation order.
  void CreateControls();
  void CreateGeneralPage();
  void CreateChannelPage(int channel);

  // Steps of the page fill (views/property_pages.cpp). Those returning bool
  // return false when a read failed and the fill must stop.
  using ChannelPageSet = std::array<bool, driver::kChannelCount>;
  bool FillPages(int sel, ChannelPageSet& channelPages);
  // Puts the General page, the kept channel pages and the debug pages in the
  // notebook, in that order, and selects the General page.
  void ShowPages(const ChannelPageSet& channelPages);
  void ShowChannelTexts(const model::ChannelView& view);
  bool ShowQueuing(const model::ChannelView& view);
  void ShowPortRows(const model::ChannelView& view);
  bool ShowAttachedChannel(const model::ChannelView& view);
  void ShowEmptyChannel(int channel);
  // Switches the cache box's setting on its device, or puts the box back.
  void SwitchCacheBox(int boxId, bool on);

  // Sampling has stopped on a failed read (monitor/sampling.cpp).
  void ReportStoppedFigures(int adapterNumber);
  // A tick's figures join those the pages have yet to show; then the page
  // shows those it holds (nothing for a page without figures), or every page
  // does, before a fill writes over them.
  void KeepPendingFigures(const model::TickFigures& figures);
  void ShowPendingFigures(const wxWindow* page);
  void ShowAllPendingFigures();
  void ShowPendingChannelFigures();
  void ShowPendingPortFigures(int channel);
  // Drive health: the drives the topology read identified, then one drive's
  // reads per step of the health timer after a fill, each drive again when
  // its health is older than the interval.
  void KeepIdentifiedDrives(int adapterNumber, const std::vector<reader::IdentifySector>& drives);
  void StartHealthReads();
  void ArmHealthTimer(std::chrono::steady_clock::time_point now);
  const ata::DriveHealth* ShownHealth(int channel, int port) const;
  void ShowDriveHealth(int channel, int port);
  void ShowChannelHealthMark(int channel);
  // The chosen adapter answers again: a line saying it stopped is stale.
  void ReplaceStaleStatus(int adapterNumber);
  // The status line: what the window knows of its adapters answering, kept
  // and shown, or any other message, shown in its place.
  void ShowAnswering(monitor::AnsweringState state);
  void SayStatus(const wxString& message);
  // No adapter found: no page is offered and no control of them is live.
  void EmptyPages();

  // One user action, or one tick, as one operation of the controller: an
  // adapter that lets a request time out is asked nothing more, so the
  // window waits one timeout at most; at the end the status line names it,
  // and when it is the adapter shown its figures stop. Actions nest; the
  // outermost one reports.
  class UserAction {
   public:
    explicit UserAction(MainFrame& frame);
    ~UserAction();
    UserAction(const UserAction&) = delete;
    UserAction& operator=(const UserAction&) = delete;

   private:
    // The adapter shown when the action began, or -1.
    int ShownAdapterNumber() const;

    MainFrame& m_frame;
    bool m_outermost;
    int m_shownAtStart;
    driver::ControllerApi::Operation m_operation;
  };

  // The window's state. The views and the monitor are chapters of this class
  // and use it directly; everything else goes through the handlers. Controls
  // are made by the constructor; a pointer left null is a control the layout
  // lacks (row 15 of a channel page) or one not built yet (the debug flags).
  unsigned int m_timerId = 0;
  // The adapter whose counters the snapshot holds while sampling runs; -1
  // when it does not. A tick never sets another adapter's counters against it.
  int m_sampledAdapter = -1;
  driver::StatisticsBlock m_statsBuffer[2] = {};
  driver::StatisticsBlock* m_prevStats = &m_statsBuffer[0];
  driver::StatisticsBlock* m_curStats = &m_statsBuffer[1];
  // Figures a tick computed for a page that was not shown. Only the shown
  // page is written at a tick: a text changed on any page makes the toolkit
  // measure and place the notebook's controls again. A channel's General-page
  // figures wait while its `present` is set, a port's channel-page figures
  // while its `shown` is; each is the latest the ticks gave.
  model::TickFigures m_pendingFigures = {};
  driver::DebugMaskBlock m_debugMasks = {};
  // Every discovery, the constructor's included, first marks each slot empty
  // (adapter number -1).
  driver::AdapterInfo m_adapters[driver::kAdapterTableSize] = {};
  wxButton* m_refreshButton = nullptr;
  wxComboBox* m_adapterChoice = nullptr;
  wxStaticText* m_pciInfoText = nullptr;
  int m_deviceCount = 0;
  // What the window knows of its adapters answering, and whether the status
  // line shows it still: a later message may have taken its place.
  monitor::AnsweringState m_answering;
  bool m_statusShowsAnswering = false;
  wxNotebook* m_notebook = nullptr;
  wxPanel* m_generalPage = nullptr;
  wxPanel* m_channelPage[driver::kChannelCount] = {};
  wxPanel* m_debugMsgsPage = nullptr;
  wxPanel* m_debugPage = nullptr;
  wxStaticText* m_portVendorText[driver::kChannelCount] = {};
  wxStaticText* m_portConnectionText[driver::kChannelCount] = {};
  wxStaticText* m_portSpeedText[driver::kChannelCount] = {};
  wxCheckBox* m_portCheck[driver::kChannelCount] = {};
  wxCheckBox* m_portCheckAll = nullptr;
  bool m_portQueued[driver::kChannelCount] = {};
  wxStaticText* m_portQueuingText[driver::kChannelCount] = {};
  wxStaticText* m_portPmSwitchText[driver::kChannelCount] = {};
  wxComboBox* m_portChoice[driver::kChannelCount] = {};
  int m_portQueueDepth[driver::kChannelCount] = {};
  wxStaticText* m_portMBsText[driver::kChannelCount] = {};
  wxStaticText* m_portIOsText[driver::kChannelCount] = {};
  wxGauge* m_portQueueGauge[driver::kChannelCount] = {};
  wxStaticText* m_portQueueDepthText[driver::kChannelCount] = {};
  wxStaticText* m_portHealthMark[driver::kChannelCount] = {};
  wxStaticText* m_pmPortLabel[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxStaticText* m_pmVendorText[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxCheckBox* m_pmWriteCacheCheck[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxCheckBox* m_pmReadAheadCheck[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxStaticText* m_pmSataGenText[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxStaticText* m_pmQueuingModesText[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxStaticText* m_pmMBsText[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxStaticText* m_pmIOsText[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxStaticText* m_pmHealthText[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  // The port table entry each channel-page row shows, -1 for an empty row:
  // the device a cache box of the row switches.
  int m_pmPortEntry[driver::kChannelCount][driver::kPmPortsPerChannel] = {};
  wxComboBox* m_debugModuleChoice = nullptr;
  wxCheckBox* m_debugFlagCheck[kDebugFlagSlots] = {};
  wxStaticText* m_debugFlagText[kDebugFlagSlots] = {};
  driver::PortInfo m_ports[driver::kPortTableSize] = {};
  driver::ControllerApi m_controller;
  monitor::HealthBook m_health;
  wxTimer m_healthTimer;
  std::function<wxDateTime()> m_wallClock = [] { return wxDateTime::Now(); };
  // How often the statistics timer fires: kStatisticsIntervalMs but in tests.
  const unsigned int m_statisticsIntervalMs;

  wxDECLARE_EVENT_TABLE();
};

class MainApp : public wxApp {
 public:
  bool OnInit() override;
};

// The one main frame, reached by the statistics timer callback.
extern MainFrame* theMainFrame;

// The chooser index of the adapter whose pages were last shown; -1 at start.
extern int s_shownAdapter;
