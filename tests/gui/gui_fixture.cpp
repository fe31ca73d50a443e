#include "tests/gui/gui_fixture.h"

#include <utility>

void GtestModalHook::ReportFailure(const wxString& message) {
  ADD_FAILURE() << message.utf8_string();
}

int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const {
  m_seen->message = dialog->GetMessage();
  m_seen->caption = dialog->GetCaption();
  m_seen->style = dialog->GetMessageDialogStyle();
  ++m_seen->count;
  return wxID_OK;
}

int DialogCounter::Enter(wxDialog* /*dialog*/) {
  ++count;
  return wxID_CANCEL;
}

void DialogCounter::Exit(wxDialog* /*dialog*/) {}

namespace guitest {

sim::DeviceModel Disk(const std::string& model, int speed, bool ncq, bool tcq) {
  sim::DeviceModel disk;
  disk.model = model;
  disk.linkSpeed = speed;
  disk.ncq = ncq;
  disk.tcq = tcq;
  return disk;
}

sim::ChannelModel DeviceChannel(const sim::DeviceModel& device, sim::QueuingMode queuing,
                                uint32_t queueDepth) {
  sim::ChannelModel channel;
  channel.kind = sim::ChannelKind::Device;
  channel.device = device;
  channel.queuing = queuing;
  channel.queueDepth = queueDepth;
  return channel;
}

sim::ChannelModel PmChannel(const std::vector<std::pair<int, sim::DeviceModel>>& devices,
                            uint32_t productId, sim::QueuingMode queuing, bool fbs) {
  sim::ChannelModel channel;
  channel.kind = sim::ChannelKind::PortMultiplier;
  sim::PortMultiplierModel pm;
  pm.productId = productId;
  pm.devicePorts = 0;
  for (const auto& [port, device] : devices) {
    pm.devices[static_cast<size_t>(port)] = device;
    if (port + 1 > pm.devicePorts) {
      pm.devicePorts = port + 1;
    }
  }
  channel.portMultiplier = pm;
  channel.queuing = queuing;
  channel.fbs = fbs;
  return channel;
}

sim::AdapterModel Adapter(int number, uint16_t deviceId, const std::string& bus,
                          uint32_t baseAddress) {
  sim::AdapterModel adapter;
  adapter.number = number;
  adapter.deviceId = deviceId;
  adapter.bus = sim::ParseHostBus(bus);
  adapter.baseAddress = baseAddress;
  return adapter;
}

std::string Str(const wxString& text) { return text.utf8_string(); }

}  // namespace guitest

void GuiFixture::SetUp() {
  // Every frame starts as the program does: no adapter shown yet.
  s_shownAdapter = -1;
  unexpectedDialogs.Register();
}

void GuiFixture::TearDown() {
  CloseFrame();
  unexpectedDialogs.Unregister();
  EXPECT_EQ(unexpectedDialogs.count, 0) << "a dialog was shown that the test did not expect";
  if (server) {
    server->Stop();
  }
  server.reset();
  emulator.reset();
}

void GuiFixture::StartDriver(const sim::Scenario& scenario) {
  sim::ValidateScenario(scenario, "test scenario");
  emulator = std::make_unique<sim::Emulator>(scenario, clock);
  sim::ServerOptions options;
  options.root = root.Path();
  options.controlSocket = false;
  server = std::make_unique<sim::Server>(*emulator, options);
  std::string error;
  ASSERT_TRUE(server->Start(&error)) << error;
}

MainFrame* GuiFixture::OpenFrame() {
  auto* created = new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600));
  theMainFrame = created;
  created->Show(true);
  frame = created;
  return created;
}

void GuiFixture::CloseFrame() {
  if (frame && !frame->IsBeingDeleted()) {
    frame->Destroy();
  }
  ProcessPending();
  EXPECT_FALSE(frame) << "the frame outlived its close";
}

void GuiFixture::ProcessPending() {
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

void GuiFixture::Choose(wxComboBox* chooser, int index) {
  chooser->SetSelection(index);
  wxCommandEvent event(wxEVT_COMBOBOX, chooser->GetId());
  event.SetEventObject(chooser);
  event.SetInt(index);
  if (index >= 0) {
    event.SetString(chooser->GetString(static_cast<unsigned int>(index)));
  }
  chooser->GetEventHandler()->ProcessEvent(event);
}

void GuiFixture::Click(wxCheckBox* box) {
  box->SetValue(!box->GetValue());
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(box->GetValue() ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(event);
}

void GuiFixture::Press(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

void GuiFixture::Menu(int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame.get());
  frame->ProcessWindowEvent(event);
}

std::vector<std::string> GuiFixture::PageTitles() const {
  std::vector<std::string> titles;
  for (size_t i = 0; i < frame->m_notebook->GetPageCount(); ++i) {
    titles.push_back(guitest::Str(frame->m_notebook->GetPageText(i)));
  }
  return titles;
}
