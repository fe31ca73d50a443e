#include "exporter/run.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "exporter/collector.h"
#include "exporter/http_server.h"
#include "exporter/textfile.h"
#include "velkor_version.h"

namespace exporter {

namespace {

// Sleeps up to the interval, waking early when asked to stop.
void SleepUnlessStopped(RunHost& host, std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!host.StopRequested() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int RunTextfile(Collector& collector, const Settings& settings, RunHost& host) {
  std::error_code error;
  if (!std::filesystem::is_directory(settings.textfileDir, error)) {
    host.Problem(settings.textfileDir + " is not a folder");
    return kExitFailed;
  }
  host.Writing((std::filesystem::path(settings.textfileDir) / "velkor.prom").string(),
               std::chrono::duration<double>(settings.interval).count());
  for (;;) {
    const std::string problem = WriteTextfile(settings.textfileDir, collector.Scrape());
    if (!problem.empty()) {
      // The next write replaces the file whole; a collector meanwhile keeps
      // reading the last complete one.
      host.Problem(problem);
      if (settings.once) {
        return kExitFailed;
      }
    }
    if (settings.once) {
      return kExitOk;
    }
    SleepUnlessStopped(host, settings.interval);
    if (host.StopRequested()) {
      return kExitOk;
    }
  }
}

int RunServer(Collector& collector, const Settings& settings, RunHost& host) {
  const std::chrono::milliseconds scrapeTimeout = settings.scrapeTimeout;
  MetricsServer server([&collector, scrapeTimeout](const HttpRequest& request) {
    const std::string* timeoutHeader = request.Header("X-Prometheus-Scrape-Timeout-Seconds");
    return collector.Scrape(
        ScrapeBudget(timeoutHeader ? *timeoutHeader : std::string(), scrapeTimeout));
  });
  const std::string& listenHost = settings.host;
  const std::string address =
      (listenHost.find(':') != std::string::npos ? "[" + listenHost + "]" : listenHost) + ':' +
      std::to_string(settings.port);
  std::string error;
  switch (server.Listen(listenHost, settings.port, error)) {
    case net::ListenResult::kListening:
      break;
    case net::ListenResult::kAddressInUse:
      host.Problem("cannot listen on " + address + ": address in use");
      return kExitFailed;
    case net::ListenResult::kFailed:
      host.Problem("cannot listen on " + address + ": " + error);
      return kExitFailed;
  }
  host.Serving("http://" + address + "/metrics");
  server.Serve([&host] { return host.StopRequested(); });
  return kExitOk;
}

}  // namespace

int RunExporter(const Settings& settings, RunHost& host) {
  CollectorOptions options;
  options.scrapeTimeout = settings.scrapeTimeout;
  options.smartInterval = settings.smartInterval;
  Collector collector(VELKOR_VERSION_STRING, options);
  if (settings.textfile) {
    return RunTextfile(collector, settings, host);
  }
  return RunServer(collector, settings, host);
}

}  // namespace exporter
