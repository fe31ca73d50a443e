// The application's one window and the state it owns for the whole run.
#pragma once

#include <wx/datetime.h>
#include <wx/notebook.h>
#include <wx/wx.h>

#include <array>
#include <functional>
#include <utility>

#include "driver/controller_api.h"
#include "driver/records.h"

class wxGauge;
namespace model {
struct ChannelView;
}

// Control identifiers. A range is named by its first member.
enum {
  ID_Quit = 1,
  ID_About = 2,
  ID_AdapterChoice = 3,
  ID_PciInfoText = 4,
  ID_Notebook = 5,
  ID_WriteCacheCheckFirst = 6,   // + 16 * channel + port, ports 0..14.
  ID_ReadAheadCheckFirst = 135,  // + 16 * channel + port, ports 0..14.
  ID_Refresh = 264,
  ID_DebugModuleChoice = 265,
  ID_DebugFlagFirst = 266,   // + flag 0..9.
  ID_PortChoiceFirst = 277,  // + channel 0..7.
  ID_PortCheckFirst = 285,   // + channel 0..7.
  ID_PortCheckAll = 293,
};

constexpr int kDebugFlagSlots = wire::kDebugSlots;
constexpr unsigned int kStatisticsIntervalMs = 2000;

class MainFrame : public wxFrame {
 public:
  MainFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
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
  const AdapterInfo* AdapterAt(int chooserIndex) const;

  // Property pages.
  void ShowAdapter();
  void ShowPmPortRow(int entryIndex, int channel, int port, bool fill);
  void OnCacheBox(wxCommandEvent& event);

  // Throughput sampling.
  void StartStatisticsSampling();
  void StopStatisticsSampling();
  void OnStatisticsTimer();
  static int CountDevices(const StatisticsBlock& block);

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

 private:
  // The tests' read-only view of the state below.
  friend class MainFrameProbe;

  // Creates every control of the fixed layout, in creation order.
  void CreateControls();
  void CreateGeneralPage();
  void CreateChannelPage(int channel);

  // Steps of the page fill (views/property_pages.cpp). Those returning bool
  // return false when a read failed and the fill must stop.
  using ChannelPageSet = std::array<bool, kChannelCount>;
  bool FillPages(int sel, ChannelPageSet& channelPages);
  // Puts the General page, the kept channel pages and the debug pages in the
  // notebook, in that order, and selects the General page.
  void ShowPages(const ChannelPageSet& channelPages);
  void ShowChannelTexts(const model::ChannelView& view);
  bool ShowQueuing(const model::ChannelView& view);
  void ShowPortRows(const model::ChannelView& view);
  bool ShowAttachedChannel(const model::ChannelView& view);
  void ShowEmptyChannel(int channel);

  // Sampling has stopped on a failed read (monitor/sampling.cpp).
  void ReportStoppedFigures(int adapterNumber);

  // The window's state. The views and the monitor are chapters of this class
  // and use it directly; everything else goes through the handlers.
  unsigned int m_timerId;
  StatisticsBlock* m_prevStats;
  StatisticsBlock* m_curStats;
  StatisticsBlock m_statsBuffer[2];
  DebugMaskBlock m_debugMasks;
  AdapterInfo m_adapters[kAdapterTableSize];
  wxButton* m_refreshButton;
  wxComboBox* m_adapterChoice;
  wxStaticText* m_pciInfoText;
  int m_deviceCount;
  wxNotebook* m_notebook;
  wxPanel* m_generalPage;
  wxPanel* m_channelPage[kChannelCount];
  wxPanel* m_debugMsgsPage;
  wxPanel* m_debugPage;
  wxStaticText* m_portVendorText[kChannelCount];
  wxStaticText* m_portConnectionText[kChannelCount];
  wxStaticText* m_portSpeedText[kChannelCount];
  wxCheckBox* m_portCheck[kChannelCount];
  wxCheckBox* m_portCheckAll;
  bool m_portQueued[kChannelCount];
  wxStaticText* m_portQueuingText[kChannelCount];
  wxStaticText* m_portPmSwitchText[kChannelCount];
  wxComboBox* m_portChoice[kChannelCount];
  int m_portQueueDepth[kChannelCount];
  wxStaticText* m_portMBsText[kChannelCount];
  wxStaticText* m_portIOsText[kChannelCount];
  wxGauge* m_portQueueGauge[kChannelCount];
  wxStaticText* m_portQueueDepthText[kChannelCount];
  wxStaticText* m_pmPortLabel[kChannelCount][kPmPortsPerChannel];
  wxStaticText* m_pmVendorText[kChannelCount][kPmPortsPerChannel];
  wxCheckBox* m_pmWriteCacheCheck[kChannelCount][kPmPortsPerChannel];
  wxCheckBox* m_pmReadAheadCheck[kChannelCount][kPmPortsPerChannel];
  wxStaticText* m_pmSataGenText[kChannelCount][kPmPortsPerChannel];
  wxStaticText* m_pmQueuingModesText[kChannelCount][kPmPortsPerChannel];
  wxStaticText* m_pmMBsText[kChannelCount][kPmPortsPerChannel];
  wxStaticText* m_pmIOsText[kChannelCount][kPmPortsPerChannel];
  wxComboBox* m_debugModuleChoice;
  wxCheckBox* m_debugFlagCheck[kDebugFlagSlots];
  wxStaticText* m_debugFlagText[kDebugFlagSlots];
  PortInfo m_ports[kPortTableSize];
  ControllerApi m_controller;
  std::function<wxDateTime()> m_wallClock = [] { return wxDateTime::Now(); };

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
