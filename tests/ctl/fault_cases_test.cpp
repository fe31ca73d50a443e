// The shared table of driver faults against velkorctl as its own process,
// with velkor-sim as another, so that the driver can be stopped and killed.
#include "tests/support/fault_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/scoped_device_root.h"

namespace {

using faultcases::FaultCase;

class CtlFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.Start()) << "velkor-sim did not start"; }

  faultcases::ProgramResult Velkorctl(const std::vector<std::string>& words) const {
    std::vector<std::string> args = {VELKORCTL_PATH, "--timeout",
                                     std::to_string(faultcases::kTimeoutSeconds)};
    args.insert(args.end(), words.begin(), words.end());
    return faultcases::RunProgram(args, root.Path());
  }

  testsupport::ScopedDeviceRoot root;
  faultcases::SimDaemon daemon{VELKOR_SIM_EXE, root.Path()};
};

TEST_P(CtlFaults, AnswersInTimeSaysWhatHappenedAndRecovers) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(daemon.Inject(c.fault));
  for (const std::vector<std::string>& command : c.ctlCommands) {
    SCOPED_TRACE(command.front());
    const faultcases::ProgramResult result = Velkorctl(command);
    EXPECT_EQ(result.code, c.ctlExit) << result.err;
    EXPECT_LE(result.took, c.answerBound);
    EXPECT_NE(result.err.find(c.ctlSays), std::string::npos) << result.err;
    // One line for the failure: the one adapter that did not answer.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    if (command.front() == "list" && c.fault == faultcases::Fault::OneAdapterHangs) {
      // The adapter that answers is listed whole beside the one that hangs.
      EXPECT_NE(result.out.find("0 : Device KQ421200"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("1 : did not answer"), std::string::npos) << result.out;
    }
  }
  for (const std::vector<std::string>& command : c.ctlServed) {
    SCOPED_TRACE(command.front() + " while the fault lasts");
    const faultcases::ProgramResult result = Velkorctl(command);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_LE(result.took, c.answerBound);
  }

  ASSERT_TRUE(daemon.Recover(c.fault));
  for (const std::vector<std::string>& command : c.ctlCommands) {
    SCOPED_TRACE(command.front());
    const faultcases::ProgramResult result = Velkorctl(command);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CtlFaults, ::testing::ValuesIn(faultcases::Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
