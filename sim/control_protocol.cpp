#include "sim/control_protocol.h"

#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "platform/posix/socket_frames.h"
#include "sim/control.h"

namespace sim {

namespace {

constexpr size_t kMaxControlLine = 4096;
// Bounds the sending of a line or an answer, and the wait for the answer.
constexpr uint32_t kControlSeconds = 10;

}  // namespace

void ServeControlRequest(Emulator& emulator, int fd, std::chrono::milliseconds lineTimeout) {
  const platform::Deadline lineDeadline = platform::Clock::now() + lineTimeout;
  std::string line;
  char ch = 0;
  while (line.size() < kMaxControlLine) {
    if (platform::ReadExact(fd, &ch, 1, lineDeadline) != platform::IoStatus::kOk) return;
    if (ch == '\n') break;
    line.push_back(ch);
  }
  if (ch != '\n') return;
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  const ControlResult result = ExecuteControlCommand(emulator, words);
  (void)platform::WriteAll(fd, result.text.data(), result.text.size(),
                           platform::DeadlineAfterSeconds(kControlSeconds));
}

ControlExchange AskControl(const std::string& socketPath, const std::string& line,
                           std::string& answer) {
  answer.clear();
  const int fd = platform::ConnectStream(socketPath);
  if (fd < 0) return ControlExchange::kNoDaemon;
  const platform::Deadline deadline = platform::DeadlineAfterSeconds(kControlSeconds);
  if (platform::WriteAll(fd, line.data(), line.size(), deadline) != platform::IoStatus::kOk) {
    close(fd);
    return ControlExchange::kRefused;
  }
  // The daemon closes the connection after the answer; a daemon that never
  // does leaves an answer cut short.
  char buffer[4096];
  size_t got = 0;
  while (platform::ReadSome(fd, buffer, sizeof buffer, deadline, got) == platform::IoStatus::kOk) {
    answer.append(buffer, got);
  }
  close(fd);
  return ControlExchange::kAnswered;
}

}  // namespace sim
