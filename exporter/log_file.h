// The exporter's own log file, kept only when the log-file setting names one
// (the service reports to the system's event log in any case): a line per
// event with its time and level, appended. The file is opened for each line,
// so that it can be read, moved or deleted while the exporter runs. Past a
// bound it moves to FILE.1, replacing the one before, and a new file starts:
// the log never takes more than twice the bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace exporter {

enum class LogLevel { kInfo, kWarning, kError };

// "2026-12-18T06:14:26.123Z warning MESSAGE": the time in UTC.
std::string LogLine(std::chrono::system_clock::time_point when, LogLevel level,
                    const std::string& message);

class LogFile {
 public:
  static constexpr std::uintmax_t kDefaultMaxBytes = std::uintmax_t{1024} * 1024;

  // An empty path keeps no log.
  explicit LogFile(std::string path = std::string(), std::uintmax_t maxBytes = kDefaultMaxBytes);

  void Open(const std::string& path) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
  }
  bool Enabled() const { return !m_path.empty(); }

  // Appends the line, first moving a file that it would take past the bound
  // to FILE.1. A line longer than the bound still goes in whole, to a new
  // file. False when the line could not be written: the caller has nowhere
  // else to say so, but a test does.
  bool Write(LogLevel level, const std::string& message);

 private:
  std::mutex m_mutex;
  std::string m_path;
  std::uintmax_t m_maxBytes;
};

}  // namespace exporter
