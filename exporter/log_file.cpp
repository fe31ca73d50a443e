#include "exporter/log_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace exporter {

namespace {

// The civil date of a day count since 1970-01-01 (proleptic Gregorian), so
// that no call into the C library's shared time buffers is needed.
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

}  // namespace

std::string LogLine(std::chrono::system_clock::time_point when, LogLevel level,
                    const std::string& message) {
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::int64_t msPerDay = 86400000;
  std::int64_t days = ms / msPerDay;
  std::int64_t inDay = ms % msPerDay;
  if (inDay < 0) {
    inDay += msPerDay;
    --days;
  }
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  char stamp[40] = {};
  (void)std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", year, month, day,
                      static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                      static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
  return stamp + std::string(LevelName(level)) + ' ' + message;
}

LogFile::LogFile(std::string path, std::uintmax_t maxBytes)
    : m_path(std::move(path)), m_maxBytes(maxBytes) {}

bool LogFile::Write(LogLevel level, const std::string& message) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_path.empty()) {
    return true;
  }
  const std::string line = LogLine(std::chrono::system_clock::now(), level, message) + '\n';
  std::error_code error;
  const std::filesystem::path path(m_path);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > 0 && size + line.size() > m_maxBytes) {
    std::filesystem::path previous = path;
    previous += ".1";
    // Renaming onto an existing file fails on Windows.
    std::filesystem::remove(previous, error);
    // A file that cannot move (held open by a reader that does not share
    // it) is kept and appended to rather than lost; the next line tries again.
    std::filesystem::rename(path, previous, error);
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line;
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace exporter
