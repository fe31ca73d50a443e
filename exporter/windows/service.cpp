// The service velkor-exporter. Started by the service manager, the process
// hands its main thread to the manager's dispatcher, which calls ServiceMain
// on a thread of its own; the exporter runs on a third, so that ServiceMain
// can report how a stop goes while the exporter winds down. Its settings come
// from %ProgramData%\Velkor GUI\velkor-exporter.conf. It reports its start
// (with the address it serves), its stop and why, a start that failed and a
// bad configuration to the Application event log, under the source
// velkor-exporter, and to a log file when the log-file setting names one.
#include "exporter/service.h"

#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "exporter/log_file.h"
#include "velkor_version.h"

namespace exporter::service {

namespace {

wchar_t g_serviceName[] = L"velkor-exporter";

// How long a stop waits for a scrape under way (its reads and its answer);
// past it the scrape is abandoned and the process ends.
constexpr std::chrono::seconds kStopGrace{5};
// Reported with each pending state: a start only reads the file and binds
// the port; a stop is reported again every second.
constexpr DWORD kStartWaitHintMs = 10000;
constexpr DWORD kStopWaitHintMs = 3000;

std::wstring Wide(const std::string& text) {
  const int chars =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), chars);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                      nullptr, nullptr);
  return text;
}

// %ProgramData%\Velkor GUI, as the system names it (C:\ProgramData on a
// default installation); made when missing.
std::wstring DataFolder() {
  std::wstring folder = L"C:\\ProgramData";
  PWSTR known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK) {
    folder = known;
  }
  CoTaskMemFree(known);
  folder += L"\\Velkor GUI";
  (void)CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// The source carries no message file of its own: the installers register it
// with the system's EventCreate.exe, whose message for each of the IDs 1 to
// 1000 is the event's one string, so the viewer shows the text reported.
enum EventId : DWORD {
  kEventStarted = 1,
  kEventStopped = 2,
  kEventStartFailed = 3,
  kEventBadConfiguration = 4,
  kEventProblem = 5,
};

// The event log, and the log file when one is set.
class Reporter {
 public:
  void Open() { m_source = RegisterEventSourceW(nullptr, g_serviceName); }
  void UseLogFile(const std::string& path) {
    m_file.Open(path);
    if (!path.empty() && !m_file.Write(LogLevel::kInfo, "logging to " + path)) {
      Report(EVENTLOG_WARNING_TYPE, kEventProblem, "cannot write the log file " + path);
    }
  }

  void Report(WORD type, EventId id, const std::string& message) {
    (void)m_file.Write(type == EVENTLOG_ERROR_TYPE     ? LogLevel::kError
                       : type == EVENTLOG_WARNING_TYPE ? LogLevel::kWarning
                                                       : LogLevel::kInfo,
                       message);
    if (m_source == nullptr) {
      return;  // Nowhere else to tell.
    }
    const std::wstring text = Wide(message);
    LPCWSTR strings[] = {text.c_str()};
    (void)ReportEventW(m_source, type, 0, id, nullptr, 1, 0, strings, nullptr);
  }

 private:
  HANDLE m_source = nullptr;
  LogFile m_file;
};

struct Service {
  const ServiceBody* body = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex statusMutex;
  SERVICE_STATUS status{};
  std::atomic<bool> stopRequested{false};
  std::atomic<DWORD> stopControl{0};  // What asked for the stop.
  Reporter events;
  std::mutex problemMutex;
  std::string lastProblem;  // What ended a run that stopped by itself.
  int exitStatus = 0;
  std::atomic<bool> running{false};  // Reported running once.
  bool abandoned = false;            // The exporter's thread still ran when the service stopped.
};
Service g_service;

// Reports state to the service manager; a pending state counts its check
// point up at each report.
void Report(DWORD state, DWORD waitHintMs = 0) {
  const std::lock_guard<std::mutex> lock(g_service.statusMutex);
  SERVICE_STATUS& status = g_service.status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWaitHint = waitHintMs;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  if (state == SERVICE_STOPPED && g_service.exitStatus != 0) {
    // The exporter's exit status: 1 it could not listen, 2 a bad setting.
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(g_service.exitStatus);
  } else {
    status.dwWin32ExitCode = NO_ERROR;
    status.dwServiceSpecificExitCode = 0;
  }
  (void)SetServiceStatus(g_service.handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/, LPVOID /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (!g_service.stopRequested.exchange(true)) {
        g_service.stopControl = control;
        Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

class ServiceHost : public RunHost {
 public:
  explicit ServiceHost(std::string configNote) : m_configNote(std::move(configNote)) {}

  bool StopRequested() override { return g_service.stopRequested.load(); }
  void Serving(const std::string& url) override { Started("serving " + url); }
  void Writing(const std::string& file, double intervalSeconds) override {
    std::ostringstream line;
    line << "writing " << file << " every " << intervalSeconds << " s";
    Started(line.str());
  }
  // Before the start, the cause of a failed one, told once the run has
  // ended; after it, a problem the run goes on past (or ends with).
  void Problem(const std::string& message) override {
    {
      const std::lock_guard<std::mutex> lock(g_service.problemMutex);
      g_service.lastProblem = message;
    }
    if (g_service.running) {
      g_service.events.Report(EVENTLOG_WARNING_TYPE, kEventProblem, message);
    }
  }
  void UseLogFile(const std::string& path) override { g_service.events.UseLogFile(path); }

 private:
  // A stop asked for during the start stays pending.
  void Started(const std::string& what) {
    g_service.events.Report(EVENTLOG_INFORMATION_TYPE, kEventStarted,
                            std::string("velkor-exporter ") + VELKOR_VERSION_STRING +
                                " started: " + what + "; configuration " + m_configNote);
    g_service.running = true;
    if (!g_service.stopRequested) {
      Report(SERVICE_RUNNING);
    }
  }

  std::string m_configNote;
};

// The event that tells how a run ended.
void ReportEnd(int exitStatus) {
  std::string problem;
  {
    const std::lock_guard<std::mutex> lock(g_service.problemMutex);
    problem = g_service.lastProblem.empty() ? "no cause given" : g_service.lastProblem;
  }
  if (!g_service.running) {
    if (exitStatus == kExitUsage) {
      g_service.events.Report(EVENTLOG_ERROR_TYPE, kEventBadConfiguration,
                              "did not start: bad configuration: " + problem);
    } else {
      g_service.events.Report(EVENTLOG_ERROR_TYPE, kEventStartFailed, "did not start: " + problem);
    }
    return;
  }
  if (g_service.stopRequested) {
    g_service.events.Report(EVENTLOG_INFORMATION_TYPE, kEventStopped,
                            g_service.stopControl == SERVICE_CONTROL_SHUTDOWN
                                ? "stopped: the system shuts down"
                                : "stopped: asked to stop");
  } else if (exitStatus == kExitOk) {
    // A textfile run with once = true: one write, then done.
    g_service.events.Report(EVENTLOG_INFORMATION_TYPE, kEventStopped,
                            "stopped: its one write is done");
  } else {
    g_service.events.Report(
        EVENTLOG_ERROR_TYPE, kEventStopped,
        "stopped by itself, exit status " + std::to_string(exitStatus) + ": " + problem);
  }
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  g_service.handle = RegisterServiceCtrlHandlerExW(g_serviceName, Control, nullptr);
  if (g_service.handle == nullptr) {
    return;
  }
  Report(SERVICE_START_PENDING, kStartWaitHintMs);
  g_service.events.Open();
  const std::wstring folder = DataFolder();
  const std::string configFile = Narrow(folder + L"\\velkor-exporter.conf");
  const std::string configNote =
      configFile + (GetFileAttributesW(Wide(configFile).c_str()) == INVALID_FILE_ATTRIBUTES
                        ? " (not there: the defaults)"
                        : "");

  // Shared with the exporter's thread, which may outlive this function when
  // its scrape is abandoned.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int exitStatus = kExitFailed;
  };
  const auto outcome = std::make_shared<Outcome>();
  std::thread exporter([outcome, configFile, configNote] {
    ServiceHost host(configNote);
    int status = kExitFailed;
    try {
      status = (*g_service.body)(configFile, host);
    } catch (const std::exception& e) {
      host.Problem(e.what());
    }
    const std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->exitStatus = status;
    outcome->done = true;
    outcome->changed.notify_all();
  });

  std::unique_lock<std::mutex> lock(outcome->mutex);
  std::chrono::steady_clock::time_point stopDeadline{};
  bool stopSeen = false;
  while (!outcome->changed.wait_for(lock, std::chrono::seconds(1),
                                    [&outcome] { return outcome->done; })) {
    if (!g_service.stopRequested) {
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!stopSeen) {
      stopSeen = true;
      stopDeadline = now + kStopGrace;
    } else if (now >= stopDeadline) {
      break;
    }
    Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  }
  const bool done = outcome->done;
  const int exitStatus = outcome->exitStatus;
  lock.unlock();
  if (done) {
    exporter.join();
    g_service.exitStatus = exitStatus;
    ReportEnd(exitStatus);
  } else {
    // A scrape still waits for the driver or a slow client: it ends with
    // the process.
    exporter.detach();
    g_service.abandoned = true;
    g_service.exitStatus = kExitOk;
    g_service.events.Report(EVENTLOG_INFORMATION_TYPE, kEventStopped,
                            "stopped: asked to stop; a scrape still under way after " +
                                std::to_string(kStopGrace.count()) + " s was abandoned");
  }
  Report(SERVICE_STOPPED);
}

}  // namespace

bool RunUnderServiceManager(const ServiceBody& body, int& status) {
  g_service.body = &body;
  const SERVICE_TABLE_ENTRYW table[] = {{g_serviceName, ServiceMain}, {nullptr, nullptr}};
  // From a console this fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
  if (!StartServiceCtrlDispatcherW(table)) {
    return false;
  }
  if (g_service.abandoned) {
    // The exporter's thread still holds what a normal exit would destroy.
    std::_Exit(g_service.exitStatus);
  }
  status = g_service.exitStatus;
  return true;
}

}  // namespace exporter::service
