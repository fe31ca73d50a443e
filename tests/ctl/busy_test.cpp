// An adapter whose every connection is in the middle of a request turns
// velkorctl away as busy, over the real socket, and serves it again once a
// connection is free.
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "ctl_fixture.h"
#include "platform/posix/socket_frames.h"

namespace ctltest {
namespace {

using nlohmann::json;

// The first bytes of a request frame: enough for the server to count the
// connection as busy, never enough to finish the request.
const uint8_t kRequestBegun[4] = {0x08, 0xD0, 0x04, 0x00};

class CtlBusy : public CtlTest {
 protected:
  ~CtlBusy() override { Release(); }

  // Takes every connection adapter 0 keeps, each with a request begun.
  void TakeEveryConnection() {
    for (size_t i = 0; i < sim::ServerOptions{}.connectionsPerSocket; ++i) {
      const int fd = platform::ConnectStream(m_server->SocketPath(0));
      ASSERT_GE(fd, 0);
      m_held.push_back(fd);
      ASSERT_EQ(platform::WriteAll(fd, kRequestBegun, sizeof kRequestBegun,
                                   platform::DeadlineAfterSeconds(5)),
                platform::IoStatus::kOk);
    }
  }

  void Release() {
    for (int fd : m_held) close(fd);
    m_held.clear();
  }

  std::vector<int> m_held;
};

TEST_F(CtlBusy, ABusyAdapterIsReportedAsBusyAndServedOnceFree) {
  const std::string busy = "error 170 (the driver is busy; try again shortly)";
  const std::string turnedAway = "adapter 0: the driver turned the request away: " + busy;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"list"},
       "Adapter                       Family            Host Bus\n"
       "0 : turned away: " +
           busy +
           "\n"
           "2 : Device KQ421101 RevID 1   FirstGeneration   Conventional PCI @ 33MHz     Base "
           "Address FD000000\n"},
      {{"show", "0"}, ""},
      {{"smart", "0", "0"}, ""},
  };
  TakeEveryConnection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CtlResult result = Run(c.args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "velkorctl: " + turnedAway + "\n");
  }
  std::vector<std::string> jsonArgs{"--json", "show", "0"};
  const CtlResult asJson = Run(jsonArgs);
  EXPECT_EQ(json::parse(asJson.out)["error"], json({{"message", turnedAway}, {"status", 170}}));

  // The held requests end, and the server notices within moments.
  Release();
  CtlResult after;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    after = Run({"show", "0"});
    if (after.code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < giveUp);
  EXPECT_EQ(after.code, 0) << after.err;
}

}  // namespace
}  // namespace ctltest
