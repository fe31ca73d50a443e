// The tool's request layer against the emulated driver over real sockets:
// ControllerApi -> transport -> device calls -> Unix socket -> Server -> Emulator.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "driver/controller_api.h"
#include "driver/registers.h"
#include "platform/posix/socket_frames.h"
#include "sim/server.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/scoped_device_root.h"

namespace {

// Fixture that gives each test a fresh device root, a manual clock, an emulator and a running
// server. Requests made through api travel over sockets, while the tests reach behind them to
// change the emulator directly and then check what the api sees. SetUp must start the server
// before discovery, and discovery must come before any other request.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Serve(simtest::kScenario);
    // Discovery defines the links that every later request goes through.
    ASSERT_EQ(Discover(), (std::vector<int>{0, 2}));
    // Discovery itself sends requests. Dropping them here lets a test compare RequestCount with
    // exactly the requests it makes.
    emulator->ClearRequestLog();
  }

  void Serve(const std::string& text) {
    emulator = std::make_unique<sim::Emulator>(sim::ParseScenario(text, "test.json"), clock);
    // The server answers from this emulator's state, so faults, removals and clock steps applied
    // to the emulator later show up in its replies.
    server = std::make_unique<sim::Server>(*emulator, sim::ServerOptions{root.Path()});
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
  }

  // Adapter numbers found by discovery.
  std::vector<int> Discover() {
    driver::AdapterInfo records[driver::kAdapterTableSize];
    // EXPECT is used because gtest's fatal ASSERT macros only compile in functions that return
    // void, and this one returns a vector.
    EXPECT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
    std::vector<int> found;
    for (const driver::AdapterInfo& record : records) {
      // Slots without an adapter carry a negative number. The rest are kept in table order, so
      // comparing with {0, 2} checks the order too.
      if (record.adapterNumber >= 0) found.push_back(record.adapterNumber);
    }
    return found;
  }

  // Members are destroyed in reverse order: the server goes before the emulator it was built on,
  // and the root goes last, after everything that uses its directory. Keep this order when adding
  // members.
  testsupport::ScopedDeviceRoot root;
  // Shared so that the test can advance the same clock the emulator reads. Time stands still
  // between calls to Advance, which makes the statistics exact.
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>(1000);
  std::unique_ptr<sim::Emulator> emulator;
  std::unique_ptr<sim::Server> server;
  driver::ControllerApi api;
};

TEST_F(EndToEndTest, DiscoveryReadsEveryServedAdapter) {
  driver::AdapterInfo records[driver::kAdapterTableSize];
  ASSERT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
  // The names refer to the controller generation, not the position: the second-generation adapter
  // is in slot 0 and the first-generation one in slot 1. Slot and adapter number differ as well,
  // since slot 1 holds adapter 2.
  const driver::AdapterInfo& second = records[0];
  EXPECT_EQ(second.adapterNumber, 0);
  EXPECT_EQ(second.deviceId, 0x1201);
  EXPECT_EQ(second.family, driver::SecondGeneration);
  EXPECT_EQ(second.revision, 3);
  EXPECT_EQ(second.busMode, driver::PciX);
  EXPECT_EQ(second.busSpeed, 133);
  EXPECT_EQ(second.baseAddress, 0xFE8C0000u);
  const driver::Attachment attached[8] = {
      driver::AttachDevice, driver::AttachPortMultiplier, driver::AttachNone, driver::AttachNone,
      driver::AttachDevice, driver::AttachDevice,         driver::AttachNone, driver::AttachNone};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(second.attached[c], attached[c]) << c;
  EXPECT_EQ(second.queueDepth[1], 16);
  const driver::AdapterInfo& first = records[1];
  EXPECT_EQ(first.adapterNumber, 2);
  EXPECT_EQ(first.family, driver::FirstGeneration);
  EXPECT_EQ(first.busMode, driver::ConventionalPci);
  EXPECT_EQ(first.busSpeed, 66);
  EXPECT_EQ(records[2].adapterNumber, -1);
  // Discovery defined the links the tool's names lead through.
  struct stat link {};
  // lstat looks at the link itself. stat would follow it and report on the target, so the S_ISLNK
  // check could not pass.
  EXPECT_EQ(lstat((root.Path() + "/DosDevices/Velkor3").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST_F(EndToEndTest, TopologyListsDevicesAndPortMultipliers) {
  driver::AdapterInfo records[driver::kAdapterTableSize];
  ASSERT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
  driver::PortInfo entries[driver::kPortTableSize] = {};
  ASSERT_TRUE(api.ReadPortTopology(0, records, entries, driver::kPortTableSize));
  struct Expected {
    int channel, pmPort, speed;
    const char* modelStart;
  };
  // Entries are expected in exactly this order. On channel 1 the port multiplier's own entry, port
  // 15, comes before the disks on ports 0 and 2. Its empty model start matches any model.
  const Expected expected[] = {{0, 0, 300, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012"},
                               {1, 15, 150, ""},
                               {1, 0, 300, "PM DISK 0 "},
                               {1, 2, 150, "PM DISK 2 "},
                               {4, 0, 150, "TCQ DISK "},
                               {5, 0, 300, "PLAIN DISK "}};
  // A missing entry stops the test here, before its other fields are compared.
  for (size_t i = 0; i < std::size(expected); ++i) {
    const driver::PortInfo& e = entries[i];
    ASSERT_EQ(e.valid, 1) << i;
    EXPECT_EQ(e.channel, expected[i].channel) << i;
    EXPECT_EQ(e.pmPort, expected[i].pmPort) << i;
    EXPECT_EQ(e.speed, expected[i].speed) << i;
    // rfind with position 0 can only match at the start, so this is a prefix test that ignores
    // whatever follows in the model.
    EXPECT_EQ(std::string(e.model).rfind(expected[i].modelStart, 0), 0u) << i << " " << e.model;
  }
  // The entry after the last expected one must be unused, which shows that no extra device was
  // listed.
  EXPECT_EQ(entries[std::size(expected)].valid, 0);
  EXPECT_EQ(entries[1].pmProductId, 0x12345678u);
  EXPECT_EQ(entries[0].ncq, 1);
  EXPECT_EQ(entries[0].writeCacheEnabled, 1);
  EXPECT_EQ(entries[0].readAheadSupported, 1);
  EXPECT_EQ(entries[0].readAheadEnabled, 0);
  EXPECT_EQ(entries[4].tcq, 1);
}

TEST_F(EndToEndTest, StatisticsGiveTheWorkloadsFigures) {
  driver::StatisticsBlock before{};
  driver::StatisticsBlock after{};
  ASSERT_TRUE(api.ReadStatistics(0, before));
  clock->Advance(2000);
  ASSERT_TRUE(api.ReadStatistics(0, after));
  // Counters are running totals, so rates come from the difference of two readings. Timestamps are
  // in milliseconds, hence the factor of 1000 below.
  const uint32_t dt = after.timeStamp - before.timeStamp;
  ASSERT_EQ(dt, 2000u);
  const driver::ChannelStatistics& b = before.channels[0];
  const driver::ChannelStatistics& a = after.channels[0];
  const uint32_t io = a.ioCount[0] - b.ioCount[0];
  // Over 2000 ms, 3000 requests give 3000 * 1000 / 2000 = 1500 per second. Multiplying before
  // dividing keeps the integer arithmetic from losing the fraction too early.
  EXPECT_EQ(io * 1000 / dt, 1500u);
  EXPECT_EQ((a.dataCount[0] - b.dataCount[0]) * 1000 / dt, 12000u);  // Sectors per second.
  // The depth sum grows by the queue depth of each request, so dividing by the request count gives
  // the average: 12000 / 3000 = 4.
  EXPECT_FLOAT_EQ(static_cast<float>(a.queueDepthSum - b.queueDepthSum) / static_cast<float>(io),
                  4.0f);
  EXPECT_EQ(after.channels[2].presence, driver::kChannelAbsent);
  // One bit per port: 0x8005 has bits 0, 2 and 15 set, the same ports that the topology test finds
  // on channel 1.
  EXPECT_EQ(after.channels[1].portMask, 0x8005u);
}

TEST_F(EndToEndTest, SettingsReadBack) {
  uint32_t config = 0;
  // The flag means off, so passing true must clear the NCQ bit in the channel's configuration
  // register and passing false must set it again.
  ASSERT_TRUE(api.SetQueuingOff(0, 0, true));
  ASSERT_TRUE(api.ReadRegister(0, driver::regs::ChannelConfigRegister(0), config));
  EXPECT_FALSE(driver::regs::ConfigNcq(config));
  ASSERT_TRUE(api.SetQueuingOff(0, 0, false));
  ASSERT_TRUE(api.ReadRegister(0, driver::regs::ChannelConfigRegister(0), config));
  EXPECT_TRUE(driver::regs::ConfigNcq(config));

  ASSERT_TRUE(api.SetQueueDepth(0, 4, 5));
  // A depth of 32 is refused. The value 5 read back below also shows that the refused call did not
  // replace the earlier setting.
  EXPECT_FALSE(api.SetQueueDepth(0, 4, 32));
  driver::AdapterInfo records[driver::kAdapterTableSize];
  ASSERT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
  EXPECT_EQ(records[0].queueDepth[4], 5);

  ASSERT_TRUE(api.SetDebugMask(0, 1, 6));
  // The block reports two modules, so the valid indexes are 0 and 1, and 2 is the first one out of
  // range.
  EXPECT_FALSE(api.SetDebugMask(0, 2, 6));
  driver::DebugMaskBlock block{};
  ASSERT_TRUE(api.ReadDebugMasks(0, block));
  EXPECT_EQ(block.moduleCount, 2u);
  EXPECT_EQ(block.moduleMasks[1], 6u);
  EXPECT_STREQ(block.flagNames[1], "Warning");
}

TEST_F(EndToEndTest, InjectedFaultsFailTheRequestsTheyMatch) {
  driver::AdapterInfo records[driver::kAdapterTableSize];
  ASSERT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
  // Fields left unset keep the fault's defaults. Only a register read on channel 4 matches, and
  // one such failure is enough to fail the whole topology request.
  sim::Fault statusOfChannelFour;
  statusOfChannelFour.channel = 4;
  statusOfChannelFour.subCode = driver::SUB_READ_REGISTER;
  emulator->AddFault(statusOfChannelFour);
  driver::PortInfo entries[driver::kPortTableSize] = {};
  EXPECT_FALSE(api.ReadPortTopology(0, records, entries, driver::kPortTableSize));
  // The same call now succeeds, because the fault was used up by its first match.
  EXPECT_TRUE(api.ReadPortTopology(0, records, entries, driver::kPortTableSize));

  // A driver that hangs up fails the request, and the next one works.
  sim::Fault hangUp;
  hangUp.subCode = driver::SUB_STATISTICS;
  hangUp.status = 0;
  emulator->AddFault(hangUp);
  driver::StatisticsBlock block{};
  // A marker value: it must survive the failed call, showing that a failed read leaves the
  // caller's timestamp as it was.
  block.timeStamp = 77;
  EXPECT_FALSE(api.ReadStatistics(0, block));
  EXPECT_EQ(block.timeStamp, 77u);
  EXPECT_TRUE(api.ReadStatistics(0, block));
}

TEST_F(EndToEndTest, AnAdapterTakenAwayIsNotFound) {
  ASSERT_EQ(Discover(), (std::vector<int>{0, 2}));
  ASSERT_TRUE(emulator->TakeAdapterAway(2));
  // Taking the adapter away also removes its socket file, so clients have nothing left to connect
  // to.
  EXPECT_NE(access(server->SocketPath(2).c_str(), F_OK), 0);
  EXPECT_EQ(Discover(), std::vector<int>{0});
  uint32_t value = 0;
  // Fails even though earlier discoveries had found adapter 2.
  EXPECT_FALSE(api.ReadRegister(2, driver::regs::kPciXMode, value));
  ASSERT_TRUE(emulator->BringAdapterBack(2));
  EXPECT_EQ(Discover(), (std::vector<int>{0, 2}));
}

TEST_F(EndToEndTest, DeviceRemovalChangesTheDeviceCount) {
  driver::StatisticsBlock block{};
  ASSERT_TRUE(api.ReadStatistics(0, block));
  EXPECT_EQ(block.channels[1].portMask, 0x8005u);
  ASSERT_TRUE(emulator->RemoveDevice(0, 1, 0));
  ASSERT_TRUE(api.ReadStatistics(0, block));
  // Removing the disk on adapter 0, channel 1, port 0 clears bit 0 alone: 0x8005 becomes 0x8004.
  // Port 2 and the multiplier's port 15 stay.
  EXPECT_EQ(block.channels[1].portMask, 0x8004u);
}

// Several clients at once, while broken ones stall or break their frames.
TEST_F(EndToEndTest, ServesSeveralClientsWhileOthersMisbehave) {
  // A client that starts a frame and never finishes it.
  const int stalled = platform::ConnectStream(server->SocketPath(0));
  // This socket stays open until the end of the test, so the server has an unfinished frame
  // pending during all the traffic below.
  ASSERT_GE(stalled, 0);
  const uint8_t half[6] = {0x08, 0xD0, 0x04, 0x00, 0x10, 0x00};
  ASSERT_EQ(write(stalled, half, sizeof half), static_cast<ssize_t>(sizeof half));
  // A client whose frame breaks the size limits is hung up on.
  const int oversized = platform::ConnectStream(server->SocketPath(0));
  ASSERT_GE(oversized, 0);
  // One byte over the data limit, the smallest excess. Only the header is sent, so the server has
  // to refuse on the announced size without waiting for data.
  platform::RequestHeader big{driver::wire::kIoctlScsiMiniport, platform::kMaxData + 1, 16};
  uint8_t raw[platform::kRequestHeaderSize];
  platform::EncodeRequestHeader(big, raw);
  ASSERT_EQ(write(oversized, raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
  uint8_t byte = 0;
  // The deadline keeps the test from hanging. kClosed tells a real hang-up apart from a server
  // that merely stays silent.
  EXPECT_EQ(platform::ReadExact(oversized, &byte, 1, platform::DeadlineAfterSeconds(5)),
            platform::IoStatus::kClosed);
  close(oversized);

  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it. failures can be captured by reference
    // because every thread is joined before it goes out of scope.
    clients.emplace_back([&failures, t] {
      driver::ControllerApi own;
      for (int i = 0; i < 25; ++i) {
        driver::StatisticsBlock block{};
        uint32_t value = 0;
        // Even-numbered threads read statistics from adapter 0 and odd ones from adapter 2, so
        // both sockets are busy at once. The || chain stops at the first failure, so a round adds
        // at most one to the count.
        if (!own.ReadStatistics(t % 2 == 0 ? 0 : 2, block) ||
            !own.ReadRegister(0, driver::regs::ChannelConfigRegister(1), value) ||
            !driver::regs::ConfigFbs(value)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads * 25 rounds * 2 requests = 200. The exact match also shows that the stalled and
  // oversized frames were not counted as requests.
  EXPECT_EQ(emulator->RequestCount(), 200u);
  close(stalled);
}

TEST(EndToEnd, TheDemoScenarioReadsBackWhole) {
  testsupport::ScopedDeviceRoot root;
  sim::Emulator emulator(sim::LoadScenarioFile(VELKOR_DEMO_SCENARIO));
  sim::Server server(emulator, sim::ServerOptions{root.Path()});
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  driver::ControllerApi api;
  driver::AdapterInfo records[driver::kAdapterTableSize];
  ASSERT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
  int found = 0;
  // The bound is tested before the slot is read, so a full table ends the loop correctly too.
  // found ends up as the number of slots before the first unused one.
  for (int i = 0; i < driver::kAdapterTableSize && records[i].adapterNumber >= 0; ++i, ++found) {
    driver::PortInfo entries[driver::kPortTableSize] = {};
    // The topology call takes the slot in records, whereas the statistics and debug mask calls
    // take the adapter number stored in that slot.
    EXPECT_TRUE(api.ReadPortTopology(i, records, entries, driver::kPortTableSize)) << i;
    driver::StatisticsBlock block{};
    EXPECT_TRUE(api.ReadStatistics(static_cast<uint32_t>(records[i].adapterNumber), block)) << i;
    driver::DebugMaskBlock masks{};
    EXPECT_TRUE(api.ReadDebugMasks(static_cast<uint32_t>(records[i].adapterNumber), masks)) << i;
  }
  // Ties the table to the scenario: discovery has to find as many adapters as the emulator serves.
  EXPECT_EQ(found, static_cast<int>(emulator.ServedAdapters().size()));
  EXPECT_EQ(records[0].busMode, driver::PciX);
  EXPECT_EQ(records[1].busMode, driver::ConventionalPci);
  EXPECT_EQ(records[2].busMode, driver::PciExpress);
  EXPECT_EQ(records[2].busSpeed, 4);
}

TEST(EndToEnd, ServerRefusesAnUnsafeRootAndCleansUp) {
  testsupport::ScopedDeviceRoot root;
  sim::Emulator emulator(sim::ParseScenario(simtest::kScenario, "test.json"));
  // A root that everyone can write to must make Start fail with a message. Mode 0700, set below,
  // is accepted.
  ASSERT_EQ(chmod(root.Path().c_str(), 0777), 0);
  sim::Server refused(emulator, sim::ServerOptions{root.Path()});
  std::string error;
  EXPECT_FALSE(refused.Start(&error));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(chmod(root.Path().c_str(), 0700), 0);

  sim::Server server(emulator, sim::ServerOptions{root.Path()});
  ASSERT_TRUE(server.Start(&error)) << error;
  // A second server on the same root finds the sockets in use.
  sim::Server second(emulator, sim::ServerOptions{root.Path()});
  EXPECT_FALSE(second.Start(&error));
  struct stat socketStat {};
  // Checked after the second server has failed, so it also shows that the failed Start left the
  // running server's socket in place.
  ASSERT_EQ(stat(server.SocketPath(0).c_str(), &socketStat), 0);
  // The mask drops the file type bits and leaves the permissions, which must be read and write for
  // the owner only.
  EXPECT_EQ(socketStat.st_mode & 0777, 0600u);
  server.Stop();
  EXPECT_NE(access(server.SocketPath(0).c_str(), F_OK), 0);
  EXPECT_NE(access(server.ControlSocketPath().c_str(), F_OK), 0);
}

TEST(EndToEnd, StartFailingHalfWayLeavesNoSocketAndCanBeTriedAgain) {
  testsupport::ScopedDeviceRoot root;
  sim::Emulator emulator(sim::ParseScenario(simtest::kScenario, "test.json"));
  sim::Server server(emulator, sim::ServerOptions{root.Path()});
  // The control socket comes after the adapters' sockets; a file in its place
  // fails Start once those are made.
  const std::string control = root.Path() + "/" + sim::kControlSocketName;
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before Start runs.
  std::ofstream(control) << "not a socket\n";
  std::string error;
  EXPECT_FALSE(server.Start(&error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_FALSE(server.Running());
  // Sockets already made for the adapters must be removed again when a later step of Start fails.
  for (int adapter : emulator.ServedAdapters()) {
    EXPECT_NE(access(server.SocketPath(adapter).c_str(), F_OK), 0) << adapter;
  }

  ASSERT_EQ(unlink(control.c_str()), 0);
  // The same server object is started again, so a failed Start must leave nothing behind in it
  // that blocks a second try. The discovery below confirms that it really serves requests.
  ASSERT_TRUE(server.Start(&error)) << error;
  driver::ControllerApi api;
  driver::AdapterInfo records[driver::kAdapterTableSize];
  EXPECT_TRUE(api.ReadAdapters(records, driver::kAdapterTableSize));
  EXPECT_EQ(records[0].adapterNumber, 0);
}

}  // namespace
