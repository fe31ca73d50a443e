#include "exporter/run.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "exporter/collector.h"
#include "exporter/http_server.h"
#include "exporter/password.h"
#include "exporter/textfile.h"
#include "exporter/web_config.h"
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

// What the web configuration asks of the server; false with a problem, for
// which the start stops as for any bad setting.
bool ReadSite(const Settings& settings, ServerSite& site, RunHost& host) {
  site.version = VELKOR_VERSION_STRING;
  if (settings.webConfig.empty()) {
    return true;
  }
  WebConfig config;
  if (const auto problem = ReadWebConfigFile(settings.webConfig, config)) {
    host.Problem(*problem);
    return false;
  }
  for (size_t i = 0; i < config.users.size(); ++i) {
    if (!CanCheckHash(config.users[i].second)) {
      host.Problem(config.userWhere[i] + ": the password hash of " + config.users[i].first +
                   " cannot be checked on this system");
      return false;
    }
  }
  site.users = config.users;
  site.headers = config.headers;
  if (config.tls) {
    std::string error;
    site.tls = MakeTlsServer(*config.tls, error);
    if (!site.tls) {
      host.Problem(error);
      return false;
    }
  }
  return true;
}

int RunServer(Collector& collector, const Settings& settings, RunHost& host) {
  ServerSite site;
  if (!ReadSite(settings, site, host)) {
    return kExitUsage;
  }
  const bool https = site.tls != nullptr;
  const std::chrono::milliseconds scrapeTimeout = settings.scrapeTimeout;
  MetricsServer server(
      [&collector, scrapeTimeout](const HttpRequest& request) {
        const std::string* timeoutHeader = request.Header("X-Prometheus-Scrape-Timeout-Seconds");
        return collector.Scrape(
            ScrapeBudget(timeoutHeader ? *timeoutHeader : std::string(), scrapeTimeout));
      },
      std::move(site), ServerLimits(),
      [&host](const std::string& problem) { host.Problem(problem); });
  // Every interface is IPv6's any address taking IPv4 as well, or IPv4's
  // alone where the system has no IPv6.
  std::vector<std::string> hosts = {settings.host};
  if (settings.host.empty()) {
    hosts = {"::", "0.0.0.0"};
  }
  std::string error;
  std::string address;
  for (const std::string& listenHost : hosts) {
    address = (listenHost.find(':') != std::string::npos ? "[" + listenHost + "]" : listenHost) +
              ':' + std::to_string(settings.port);
    switch (server.Listen(listenHost, settings.port, error)) {
      case net::ListenResult::kListening:
        host.Serving((https ? "https://" : "http://") + address + "/metrics");
        server.Serve([&host] { return host.StopRequested(); });
        return kExitOk;
      case net::ListenResult::kAddressInUse:
        host.Problem("cannot listen on " + address + ": address in use");
        return kExitFailed;
      case net::ListenResult::kFailed:
        break;
    }
  }
  host.Problem("cannot listen on " + address + ": " + error);
  return kExitFailed;
}

}  // namespace

bool CheckWebConfig(const Settings& settings, RunHost& host) {
  ServerSite site;
  return ReadSite(settings, site, host);
}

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
