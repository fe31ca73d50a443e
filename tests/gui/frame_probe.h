// The tests' read-only view of the main frame's state. The frame keeps its
// state private; tests read it here and act on the window through its
// controls, with the events a user's actions send.
#pragma once

#include "app/main_frame.h"

// Each accessor reads the frame's member at the call, so a probe follows the frame through
// refreshes and ticks, but only while that frame exists. Indexes reach the frame's arrays without
// a range check; the tests use channels 0 to 7. Controls come back as non-const pointers, which is
// what lets a test hand one to Press or Choose.
class MainFrameProbe {
 public:
  explicit MainFrameProbe(const MainFrame& frame) : m_frame(frame) {}

  // Tests take a nonzero value to mean that sampling goes on, for example after a health read has
  // timed out.
  unsigned int TimerId() const { return m_frame.m_timerId; }
  // Gives the pointer the frame holds at this moment. A copy kept by a test does not follow when
  // the frame points its member at another block, so ask again after a tick.
  const driver::StatisticsBlock* PrevStats() const { return m_frame.m_prevStats; }
  const driver::StatisticsBlock* CurStats() const { return m_frame.m_curStats; }
  const driver::StatisticsBlock& StatsBuffer(int i) const { return m_frame.m_statsBuffer[i]; }
  const driver::DebugMaskBlock& DebugMasks() const { return m_frame.m_debugMasks; }
  const driver::AdapterInfo& Adapters(int i) const { return m_frame.m_adapters[i]; }
  wxButton* RefreshButton() const { return m_frame.m_refreshButton; }
  wxComboBox* AdapterChoice() const { return m_frame.m_adapterChoice; }
  wxStaticText* PciInfoText() const { return m_frame.m_pciInfoText; }
  int DeviceCount() const { return m_frame.m_deviceCount; }
  const monitor::AnsweringState& Answering() const { return m_frame.m_answering; }
  bool StatusShowsAnswering() const { return m_frame.m_statusShowsAnswering; }
  wxNotebook* Notebook() const { return m_frame.m_notebook; }
  wxPanel* GeneralPage() const { return m_frame.m_generalPage; }
  wxPanel* ChannelPage(int channel) const { return m_frame.m_channelPage[channel]; }
  wxPanel* DebugMsgsPage() const { return m_frame.m_debugMsgsPage; }
  wxPanel* DebugPage() const { return m_frame.m_debugPage; }
  wxStaticText* PortVendorText(int channel) const { return m_frame.m_portVendorText[channel]; }
  wxStaticText* PortConnectionText(int channel) const {
    return m_frame.m_portConnectionText[channel];
  }
  wxStaticText* PortSpeedText(int channel) const { return m_frame.m_portSpeedText[channel]; }
  wxCheckBox* PortCheck(int channel) const { return m_frame.m_portCheck[channel]; }
  wxCheckBox* PortCheckAll() const { return m_frame.m_portCheckAll; }
  bool PortQueued(int channel) const { return m_frame.m_portQueued[channel]; }
  wxStaticText* PortQueuingText(int channel) const { return m_frame.m_portQueuingText[channel]; }
  wxStaticText* PortPmSwitchText(int channel) const { return m_frame.m_portPmSwitchText[channel]; }
  wxComboBox* PortChoice(int channel) const { return m_frame.m_portChoice[channel]; }
  int PortQueueDepth(int channel) const { return m_frame.m_portQueueDepth[channel]; }
  wxStaticText* PortMBsText(int channel) const { return m_frame.m_portMBsText[channel]; }
  wxStaticText* PortIOsText(int channel) const { return m_frame.m_portIOsText[channel]; }
  wxGauge* PortQueueGauge(int channel) const { return m_frame.m_portQueueGauge[channel]; }
  wxStaticText* PortQueueDepthText(int channel) const {
    return m_frame.m_portQueueDepthText[channel];
  }
  // The row accessors take the channel first, then the port. Port 0 is also the row of a drive
  // attached directly to the channel, so its name is found in both PortVendorText(0) and
  // PmVendorText(0, 0).
  wxStaticText* PmPortLabel(int channel, int port) const {
    return m_frame.m_pmPortLabel[channel][port];
  }
  wxStaticText* PmVendorText(int channel, int port) const {
    return m_frame.m_pmVendorText[channel][port];
  }
  wxCheckBox* PmWriteCacheCheck(int channel, int port) const {
    return m_frame.m_pmWriteCacheCheck[channel][port];
  }
  wxCheckBox* PmReadAheadCheck(int channel, int port) const {
    return m_frame.m_pmReadAheadCheck[channel][port];
  }
  wxStaticText* PmSataGenText(int channel, int port) const {
    return m_frame.m_pmSataGenText[channel][port];
  }
  wxStaticText* PmQueuingModesText(int channel, int port) const {
    return m_frame.m_pmQueuingModesText[channel][port];
  }
  wxStaticText* PmMBsText(int channel, int port) const {
    return m_frame.m_pmMBsText[channel][port];
  }
  wxStaticText* PmIOsText(int channel, int port) const {
    return m_frame.m_pmIOsText[channel][port];
  }
  // One mark sums up a whole channel, while PmHealthText has a text per port. With the demo's
  // failing drive on channel 1 port 2, the mark's tooltip is "Failing: port 2" and PmHealthText(1,
  // 3) stays empty.
  wxStaticText* PortHealthMark(int channel) const { return m_frame.m_portHealthMark[channel]; }
  wxStaticText* PmHealthText(int channel, int port) const {
    return m_frame.m_pmHealthText[channel][port];
  }
  // Const, so a test can ask whether the timer runs and at what interval but cannot start or stop
  // it. WaitForHealthReads tells a pending step from the long wait by that interval.
  const wxTimer& HealthTimer() const { return m_frame.m_healthTimer; }
  wxComboBox* DebugModuleChoice() const { return m_frame.m_debugModuleChoice; }
  wxCheckBox* DebugFlagCheck(int flag) const { return m_frame.m_debugFlagCheck[flag]; }
  wxStaticText* DebugFlagText(int flag) const { return m_frame.m_debugFlagText[flag]; }
  const driver::PortInfo& Ports(int i) const { return m_frame.m_ports[i]; }
  const driver::ControllerApi& Controller() const { return m_frame.m_controller; }

 private:
  const MainFrame& m_frame;
};

// Accepts GuiFixture::frame, a weak reference that converts to a pointer. It turns null once the
// frame is destroyed and is dereferenced here, so the frame must still exist.
inline MainFrameProbe Probe(const MainFrame* frame) { return MainFrameProbe(*frame); }
inline MainFrameProbe Probe(const MainFrame& frame) { return MainFrameProbe(frame); }
