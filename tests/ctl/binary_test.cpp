// The velkorctl executable as a script runs it: its own standard output
// carries only the command's output, and its exit status tells the outcome.
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ctl_fixture.h"

namespace ctltest {
namespace {

struct ProcessResult {
  int status = -1;
  std::string output;
};

// Runs velkorctl with a shell's redirections; the device root travels in the
// environment, as ScopedDeviceRoot exported it.
ProcessResult RunProcess(const std::string& arguments) {
  const std::string command = std::string(VELKORCTL_PATH) + " " + arguments;
  ProcessResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t length;
  while ((length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, length);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(CtlTest, ExecutableStdoutHoldsOnlyTheCommandsOutput) {
  const ProcessResult json = RunProcess("list --json 2>/dev/null");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.output.find("read Adapter"), std::string::npos) << json.output;
  const nlohmann::json doc = nlohmann::json::parse(json.output);
  EXPECT_EQ(doc["adapters"].size(), 2u);

  const ProcessResult text = RunProcess("show 2 2>/dev/null");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.output.rfind("2 : Device KQ421101 RevID 1", 0), 0u) << text.output;
}

TEST_F(CtlTest, ExecutableExitStatusAndErrorLine) {
  struct Case {
    const char* arguments;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"set 0 0 --depth 99", 2, "velkorctl: queue depth must be 1 to 31, not \"99\"\n"},
      {"show 4", 1, "velkorctl: adapter 4 not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProcessResult result = RunProcess(std::string(c.arguments) + " 2>&1 >/dev/null");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.error);
  }
}

}  // namespace
}  // namespace ctltest
