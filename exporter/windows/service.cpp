// The service velkor-exporter. Started by the service manager, the process
// hands its main thread to the manager's dispatcher, which calls ServiceMain
// on a thread of its own; the exporter runs on a third, so that ServiceMain
// can report how a stop goes while the exporter winds down. Its settings come
// from %ProgramData%\Velkor GUI\velkor-exporter.conf, and it logs to
// velkor-exporter.log beside it (timestamped lines, appended).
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

// The log: a line per event, opened for each line so that the file can be
// read, moved or deleted while the service runs.
class LogFile {
 public:
  void Open(const std::wstring& path) { m_path = path; }

  void Write(const std::string& message) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char stamp[32] = {};
    (void)std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ", now.wYear,
                        now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds);
    const std::string line = stamp + message + "\r\n";
    const HANDLE file = CreateFileW(m_path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return;  // Nowhere else to tell.
    }
    DWORD written = 0;
    (void)WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }

 private:
  std::mutex m_mutex;
  std::wstring m_path;
};

struct Service {
  const ServiceBody* body = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex statusMutex;
  SERVICE_STATUS status{};
  std::atomic<bool> stopRequested{false};
  LogFile log;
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
        g_service.log.Write(control == SERVICE_CONTROL_STOP ? "stopping: asked to stop"
                                                            : "stopping: the system shuts down");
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
  bool StopRequested() override { return g_service.stopRequested.load(); }
  void Serving(const std::string& url) override {
    g_service.log.Write("serving " + url);
    ReportRunning();
  }
  void Writing(const std::string& file, double intervalSeconds) override {
    std::ostringstream line;
    line << "writing " << file << " every " << intervalSeconds << " s";
    g_service.log.Write(line.str());
    ReportRunning();
  }
  void Problem(const std::string& message) override { g_service.log.Write(message); }

 private:
  // A stop asked for during the start stays pending.
  static void ReportRunning() {
    g_service.running = true;
    if (!g_service.stopRequested) {
      Report(SERVICE_RUNNING);
    }
  }
};

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  g_service.handle = RegisterServiceCtrlHandlerExW(g_serviceName, Control, nullptr);
  if (g_service.handle == nullptr) {
    return;
  }
  Report(SERVICE_START_PENDING, kStartWaitHintMs);
  const std::wstring folder = DataFolder();
  g_service.log.Open(folder + L"\\velkor-exporter.log");
  const std::string configFile = Narrow(folder + L"\\velkor-exporter.conf");
  g_service.log.Write(std::string("velkor-exporter ") + VELKOR_VERSION_STRING +
                      " starting as the service velkor-exporter, configuration " + configFile +
                      (GetFileAttributesW(Wide(configFile).c_str()) == INVALID_FILE_ATTRIBUTES
                           ? " (not there: the defaults)"
                           : ""));

  // Shared with the exporter's thread, which may outlive this function when
  // its scrape is abandoned.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int exitStatus = kExitFailed;
  };
  const auto outcome = std::make_shared<Outcome>();
  std::thread exporter([outcome, configFile] {
    ServiceHost host;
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
    std::string ending = g_service.running ? "stopped" : "did not start";
    if (exitStatus != kExitOk) {
      ending += ", exit status " + std::to_string(exitStatus);
    }
    g_service.log.Write(ending);
  } else {
    // A scrape still waits for the driver or a slow client: it ends with
    // the process.
    exporter.detach();
    g_service.abandoned = true;
    g_service.exitStatus = kExitOk;
    g_service.log.Write("stopped; a scrape still under way after " +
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
