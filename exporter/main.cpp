// velkor-exporter: the adapters' live state for Prometheus, served over HTTP
// or written to a folder for a textfile collector.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "exporter/collector.h"
#include "exporter/http_server.h"
#include "exporter/textfile.h"
#include "velkor_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Outside the exporter port registry's 9100-9999, which is fully taken, and
// below the ports the system hands out for outgoing connections.
constexpr const char* kDefaultListen = "127.0.0.1:19210";
constexpr double kDefaultIntervalSeconds = 15.0;
constexpr double kMinIntervalSeconds = 1.0;
constexpr double kMaxIntervalSeconds = 86400.0;
constexpr double kDefaultScrapeTimeoutSeconds = 9.0;
constexpr double kDefaultSmartIntervalSeconds = 300.0;

std::atomic<bool> g_stop{false};

extern "C" void NoteStop(int /*signal*/) { g_stop = true; }

int Usage(const std::string& message) {
  std::cerr << "velkor-exporter: " << message << " (see velkor-exporter --help)\n";
  return kExitUsage;
}

bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(seconds) &&
         seconds >= kMinIntervalSeconds && seconds <= kMaxIntervalSeconds;
}

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// Sleeps up to the interval, waking early when asked to stop.
void SleepUnlessStopped(std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!g_stop && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int RunTextfile(exporter::Collector& collector, const std::string& dir,
                std::chrono::milliseconds interval, bool once) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::cerr << "velkor-exporter: " << dir << " is not a folder\n";
    return kExitFailed;
  }
  for (;;) {
    const std::string problem = exporter::WriteTextfile(dir, collector.Scrape());
    if (!problem.empty()) {
      // The next write replaces the file whole; a collector meanwhile keeps
      // reading the last complete one.
      std::cerr << "velkor-exporter: " << problem << '\n';
      if (once) {
        return kExitFailed;
      }
    }
    if (once) {
      return kExitOk;
    }
    SleepUnlessStopped(interval);
    if (g_stop) {
      return kExitOk;
    }
  }
}

int RunServer(exporter::Collector& collector, std::chrono::milliseconds scrapeTimeout,
              const std::string& host, int port) {
  exporter::MetricsServer server([&collector, scrapeTimeout](const exporter::HttpRequest& request) {
    const std::string* timeoutHeader = request.Header("X-Prometheus-Scrape-Timeout-Seconds");
    return collector.Scrape(
        exporter::ScrapeBudget(timeoutHeader ? *timeoutHeader : std::string(), scrapeTimeout));
  });
  const std::string address =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ':' + std::to_string(port);
  std::string error;
  switch (server.Listen(host, port, error)) {
    case exporter::net::ListenResult::kListening:
      break;
    case exporter::net::ListenResult::kAddressInUse:
      std::cerr << "velkor-exporter: cannot listen on " << address << ": address in use\n";
      return kExitFailed;
    case exporter::net::ListenResult::kFailed:
      std::cerr << "velkor-exporter: cannot listen on " << address << ": " << error << '\n';
      return kExitFailed;
  }
  std::cout << "velkor-exporter: serving http://" << address << "/metrics" << std::endl;
  server.Serve([] { return g_stop.load(); });
  return kExitOk;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "Serves the adapters' live state in the Prometheus text format at /metrics, or writes it "
      "to a folder for a textfile collector. The driver is read once per scrape.",
      "velkor-exporter"};
  std::string listen = kDefaultListen;
  std::string textfileDir;
  std::string intervalText;
  std::string scrapeTimeoutText;
  std::string smartIntervalText;
  bool once = false;
  bool version = false;
  app.add_option(
      "--listen", listen,
      "ADDR:PORT to serve on ([ADDR]:PORT for IPv6; default " + std::string(kDefaultListen) + ")");
  app.add_option("--textfile", textfileDir,
                 "Write DIR/velkor.prom (replaced atomically) instead of serving HTTP");
  app.add_option("--interval", intervalText,
                 "With --textfile: seconds between writes, 1 to 86400 (default 15)");
  app.add_flag("--once", once, "With --textfile: write once and exit");
  app.add_option("--scrape-timeout", scrapeTimeoutText,
                 "Seconds a scrape may take when the scraper sends no "
                 "X-Prometheus-Scrape-Timeout-Seconds, 1 to 86400 (default 9); an adapter that has "
                 "not answered by then is shown with velkor_up 0");
  app.add_option("--smart-interval", smartIntervalText,
                 "Seconds between SMART reads of a device, 1 to 86400 (default 300); scrapes in "
                 "between show the last reading");
  app.add_flag("--version", version, "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  if (version) {
    std::cout << "velkor-exporter " << VELKOR_VERSION_STRING << '\n';
    return kExitOk;
  }
  const bool textfile = app.count("--textfile") != 0;
  if (!textfile && (app.count("--interval") != 0 || once)) {
    return Usage("--interval and --once go with --textfile");
  }
  if (textfile && app.count("--listen") != 0) {
    return Usage("--listen and --textfile exclude each other");
  }
  double intervalSeconds = kDefaultIntervalSeconds;
  if (app.count("--interval") != 0 && !ParseSeconds(intervalText, intervalSeconds)) {
    return Usage("interval must be 1 to 86400 seconds, not \"" + intervalText + "\"");
  }
  double scrapeTimeoutSeconds = kDefaultScrapeTimeoutSeconds;
  if (app.count("--scrape-timeout") != 0 &&
      !ParseSeconds(scrapeTimeoutText, scrapeTimeoutSeconds)) {
    return Usage("scrape timeout must be 1 to 86400 seconds, not \"" + scrapeTimeoutText + "\"");
  }
  double smartIntervalSeconds = kDefaultSmartIntervalSeconds;
  if (app.count("--smart-interval") != 0 &&
      !ParseSeconds(smartIntervalText, smartIntervalSeconds)) {
    return Usage("SMART interval must be 1 to 86400 seconds, not \"" + smartIntervalText + "\"");
  }
  std::string host;
  int port = 0;
  if (!textfile && !exporter::ParseListenAddress(listen, host, port)) {
    return Usage("--listen needs ADDR:PORT with a port from 1 to 65535, not \"" + listen + "\"");
  }
  if (textfile && textfileDir.empty()) {
    return Usage("--textfile needs a folder");
  }

  (void)std::signal(SIGINT, NoteStop);
  (void)std::signal(SIGTERM, NoteStop);
  exporter::CollectorOptions options;
  options.scrapeTimeout = Milliseconds(scrapeTimeoutSeconds);
  options.smartInterval = Milliseconds(smartIntervalSeconds);
  exporter::Collector collector(VELKOR_VERSION_STRING, options);
  if (textfile) {
    return RunTextfile(collector, textfileDir, Milliseconds(intervalSeconds), once);
  }
  return RunServer(collector, options.scrapeTimeout, host, port);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "velkor-exporter: " << e.what() << '\n';
    return kExitFailed;
  }
}
