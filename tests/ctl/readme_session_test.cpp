// The velkorctl sessions in README.md are what the commands print on the demo
// scenario: each "$ velkorctl ..." and "$ velkor-sim ctl ..." line of the
// session blocks is run in order, one block after the other on the same
// emulated driver, and its output compared with the lines under it. The emulated driver runs on a
// manual clock that `stats` moves on by exactly its interval, so the live figures are the same on
// every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/velkorctl.h"
#include "sim/clock.h"
#include "sim/control.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "sim/server.h"
#include "tests/support/scoped_device_root.h"

namespace {

struct SessionStep {
  std::string command;  // Without the "$ " prompt.
  std::string expected;
  int line = 0;  // In README.md, for failure messages.
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The lines up to the last one that is not blank, each with its line end.
std::string WithoutTrailingBlankLines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? text : text + "\n";
}

// Every fenced block whose first line is a velkorctl command, in order.
std::vector<SessionStep> ReadSession(const std::string& readmePath) {
  std::ifstream readme(readmePath);
  std::vector<SessionStep> steps;
  bool inFence = false;
  bool firstLine = false;
  bool sessionBlock = false;
  int number = 0;
  for (std::string line; std::getline(readme, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      inFence = !inFence;
      firstLine = inFence;
      sessionBlock = false;
      continue;
    }
    if (!inFence) continue;
    if (firstLine) {
      firstLine = false;
      sessionBlock = line.rfind("$ velkorctl ", 0) == 0;
    }
    if (!sessionBlock) continue;
    if (line.rfind("$ ", 0) == 0) {
      steps.push_back({line.substr(2), "", number});
    } else {
      steps.back().expected += line + "\n";
    }
  }
  for (SessionStep& step : steps) step.expected = WithoutTrailingBlankLines(step.expected);
  return steps;
}

class ReadmeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    m_emulator = std::make_unique<sim::Emulator>(
        sim::LoadScenarioFile(VELKOR_SOURCE_DIR "/sim/scenarios/demo.json"), m_clock);
    m_server = std::make_unique<sim::Server>(*m_emulator, sim::ServerOptions{m_root.Path()});
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
  }

  // What a terminal shows for one command: its standard output, then its
  // standard error, then the exit status when it is not 0.
  std::string RunStep(const std::string& command) {
    std::vector<std::string> words = Words(command);
    if (words.size() >= 2 && words[0] == "velkor-sim" && words[1] == "ctl") {
      const sim::ControlResult result = sim::ExecuteControlCommand(
          *m_emulator, std::vector<std::string>(words.begin() + 2, words.end()));
      return result.text.rfind("ok\n", 0) == 0 ? result.text.substr(3) : result.text;
    }
    EXPECT_EQ(words.at(0), "velkorctl");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ctl::RunHooks hooks;
    hooks.waitInterval = [this](std::chrono::milliseconds interval) {
      m_clock->Advance(static_cast<uint64_t>(interval.count()));
      return true;
    };
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunVelkorctl(static_cast<int>(words.size()), argv.data(), out, err, hooks);
    std::string shown = out.str() + err.str();
    if (code != 0) shown += "(exit status " + std::to_string(code) + ")\n";
    return shown;
  }

  std::shared_ptr<sim::ManualClock> m_clock = std::make_shared<sim::ManualClock>(0);
  testsupport::ScopedDeviceRoot m_root;
  std::unique_ptr<sim::Emulator> m_emulator;
  std::unique_ptr<sim::Server> m_server;
};

// With VELKOR_README_SESSION_OUT set, the session as it now runs is also
// written to that file, ready to paste into README.md after a change.
TEST_F(ReadmeSession, EveryCommandPrintsWhatTheReadmeShows) {
  const std::vector<SessionStep> steps = ReadSession(VELKOR_SOURCE_DIR "/README.md");
  ASSERT_GE(steps.size(), 5u) << "no velkorctl session block found in README.md";
  std::string session;
  for (const SessionStep& step : steps) {
    SCOPED_TRACE("README.md line " + std::to_string(step.line) + ": $ " + step.command);
    const std::string shown = WithoutTrailingBlankLines(RunStep(step.command));
    EXPECT_EQ(shown, step.expected);
    session += (session.empty() ? "" : "\n") + ("$ " + step.command + "\n") + shown;
  }
  if (const char* path = std::getenv("VELKOR_README_SESSION_OUT")) {
    std::ofstream(path) << session;
  }
}

}  // namespace
