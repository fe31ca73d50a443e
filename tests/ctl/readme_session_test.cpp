// The velkorctl sessions in README.md (its first session) and doc/velkorctl.md are what the
// commands print on the demo scenario: each "$ velkorctl ..." and "$ velkor-sim ctl ..." line of
// the session blocks is run in order, README.md's blocks first, one block after the other on the
// same emulated driver, and its output compared with the lines under it. The emulated driver runs
// on a manual clock that `stats` moves on by exactly its interval, so the live figures are the same
// on every run.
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
  std::string page;  // The file it is read from, relative to the source tree.
  int line = 0;      // In that file, for failure messages.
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
std::vector<SessionStep> ReadSession(const std::string& relativePath) {
  std::ifstream readme(VELKOR_SOURCE_DIR "/" + relativePath);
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
      steps.push_back({line.substr(2), "", relativePath, number});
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
// written to that file, each page's part under its name, ready to paste into
// the pages after a change.
TEST_F(ReadmeSession, EveryCommandPrintsWhatTheReadmeShows) {
  std::vector<SessionStep> steps;
  for (const char* page : {"README.md", "doc/velkorctl.md"}) {
    const std::vector<SessionStep> pageSteps = ReadSession(page);
    // A page whose session moved away must be taken off this list, not pass empty.
    ASSERT_FALSE(pageSteps.empty()) << "no velkorctl session block found in " << page;
    steps.insert(steps.end(), pageSteps.begin(), pageSteps.end());
  }
  ASSERT_GE(steps.size(), 5u);
  std::string session;
  const std::string* sessionPage = nullptr;
  for (const SessionStep& step : steps) {
    SCOPED_TRACE(step.page + " line " + std::to_string(step.line) + ": $ " + step.command);
    const std::string shown = WithoutTrailingBlankLines(RunStep(step.command));
    EXPECT_EQ(shown, step.expected);
    if (sessionPage == nullptr || *sessionPage != step.page) {
      session += (session.empty() ? "" : "\n") + ("== " + step.page + " ==\n");
      sessionPage = &step.page;
    }
    session += "\n$ " + step.command + "\n" + shown;
  }
  if (const char* path = std::getenv("VELKOR_README_SESSION_OUT")) {
    std::ofstream(path) << session;
  }
}

}  // namespace
