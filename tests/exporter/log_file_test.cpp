// The exporter's log file: its lines, and the bound at which it moves aside.
#include "exporter/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using exporter::LogLevel;

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogLineTest, StampsTheTimeInUtcAndTheLevel) {
  using std::chrono::milliseconds;
  const struct {
    long long ms;
    LogLevel level;
    const char* line;
  } kCases[] = {
      {0, LogLevel::kInfo, "1970-01-01T00:00:00.000Z info m"},
      // A leap day, and the last millisecond of a day.
      {951782400000LL + 86399999, LogLevel::kWarning, "2000-02-29T23:59:59.999Z warning m"},
      {1797574466123LL, LogLevel::kError, "2026-12-18T06:14:26.123Z error m"},
      // Before 1970 the day still starts at midnight.
      {-1, LogLevel::kInfo, "1969-12-31T23:59:59.999Z info m"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        exporter::LogLine(std::chrono::system_clock::time_point(milliseconds(c.ms)), c.level, "m"),
        c.line);
  }
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::path(::testing::TempDir()) /
            ("velkor-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::filesystem::path m_dir;
};

// Each line: a 25-character stamp, "info ", the message and a newline.
constexpr std::uintmax_t kLineBytes = 25 + 5 + 10 + 1;

TEST_F(LogFileTest, MovesAsideAtTheBoundAndKeepsOneOldFile) {
  const std::filesystem::path path = m_dir / "exporter.log";
  exporter::LogFile log(path.string(), 3 * kLineBytes);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(log.Write(LogLevel::kInfo, "message " + std::to_string(i) + "."));
  }
  // Lines 0-2 filled the first file, 3-5 the second, now FILE.1; 6-7 are in
  // the new one. Nothing else was kept, and no file passed the bound.
  const std::string current = Contents(path);
  const std::string previous = Contents(m_dir / "exporter.log.1");
  EXPECT_EQ(current.size(), 2 * kLineBytes);
  EXPECT_EQ(previous.size(), 3 * kLineBytes);
  EXPECT_NE(current.find("info message 6.\n"), std::string::npos) << current;
  EXPECT_NE(previous.find("info message 3.\n"), std::string::npos) << previous;
  EXPECT_NE(previous.find("info message 5.\n"), std::string::npos) << previous;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(LogFileTest, ALineLongerThanTheBoundGoesInWhole) {
  const std::filesystem::path path = m_dir / "exporter.log";
  exporter::LogFile log(path.string(), 10);
  ASSERT_TRUE(log.Write(LogLevel::kError, "first"));
  ASSERT_TRUE(log.Write(LogLevel::kError, "second"));
  EXPECT_NE(Contents(path).find("error second\n"), std::string::npos);
  EXPECT_NE(Contents(m_dir / "exporter.log.1").find("error first\n"), std::string::npos);
}

TEST_F(LogFileTest, AFileThatCannotBeWrittenIsReported) {
  exporter::LogFile log((m_dir / "missing-folder" / "exporter.log").string());
  EXPECT_FALSE(log.Write(LogLevel::kInfo, "lost"));
  exporter::LogFile none;
  EXPECT_FALSE(none.Enabled());
  EXPECT_TRUE(none.Write(LogLevel::kInfo, "nowhere, as asked"));
}

}  // namespace
