/*
 * Samples one adapter's statistics at an interval and prints the rates between neighbouring
 * snapshots, as text or as JSON lines. StatsCommand takes a first snapshot as the baseline, then
 * repeats wait, read, topology check, compute, write and swap. The signal handler only sets a
 * flag; SleepUnlessInterrupted polls it, and a wait that returns false ends the loop. That flag is
 * shared by the whole process, and InterruptWatch clears it before installing the handler.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>
#include <utility>

#include "ctl/adapter_report.h"
#include "ctl/commands.h"
#include "ctl/output.h"
#include "model/rates.h"
#include "model/snapshot_topology.h"

namespace ctl {

namespace {

// A signal handler may portably write an object of this type; volatile makes the polling loop read
// it afresh each time.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void NoteInterrupt(int /*signal*/) { g_interrupted = 1; }

// Catches Ctrl-C (and a polite kill) for as long as `stats` runs, so the
// command ends after the last complete block instead of in the middle of one.
class InterruptWatch {
 public:
  InterruptWatch() {
    // An interrupt left from an earlier run in this process would otherwise end the first wait at
    // once.
    g_interrupted = 0;
    m_previousInt = std::signal(SIGINT, NoteInterrupt);
    m_previousTerm = std::signal(SIGTERM, NoteInterrupt);
  }
  ~InterruptWatch() {
    // SIG_ERR means the handler was never installed, so there is nothing to put back.
    if (m_previousInt != SIG_ERR) (void)std::signal(SIGINT, m_previousInt);
    if (m_previousTerm != SIG_ERR) (void)std::signal(SIGTERM, m_previousTerm);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void (*m_previousInt)(int);
  void (*m_previousTerm)(int);
};

// Fills block or throws. StatsCommand does not catch the exception, so a failed read ends the
// command, and unwinding runs InterruptWatch's destructor.
void ReadSnapshot(driver::ControllerApi& api, int adapterNumber, driver::StatisticsBlock& block) {
  if (!api.ReadStatistics(static_cast<uint32_t>(adapterNumber), block)) {
    throw DriverFailure(
        api, "reading the statistics of adapter " + std::to_string(adapterNumber) + " failed");
  }
}

void WriteFiguresJson(std::ostream& out, int adapterNumber, const driver::StatisticsBlock& current,
                      const model::TickFigures& figures) {
  Json channels = Json::array();
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const model::ChannelFigures& channel = figures.channels[c];
    if (!channel.present) continue;
    Json ports = Json::array();
    for (int p = 0; p < model::kCountedPortCount; ++p) {
      const model::PortFigures& port = channel.ports[p];
      if (!port.shown) continue;
      // Ports not shown are skipped, so an entry's place in the array is not its port number; each
      // entry carries its own, as the channels do.
      ports.push_back(Json{{"port", p},
                           {"ioPerSecond", port.ioRate},
                           {"mbPerSecond", port.mbPerSecond},
                           {"dataUnitsPerSecond", port.dataRate}});
    }
    channels.push_back(Json{{"channel", c},
                            {"ioPerSecond", channel.ioRate},
                            {"mbPerSecond", channel.mbPerSecond},
                            {"dataUnitsPerSecond", channel.dataRate},
                            {"queueDepth", channel.shownQueueDepth},
                            {"ports", std::move(ports)}});
  }
  WriteJson(out,
            Json{{"adapter", adapterNumber},
                 {"timeStamp", current.timeStamp},
                 {"elapsedMs", figures.elapsedMs},
                 {"channels", std::move(channels)}},
            -1);
}

void WriteFiguresText(std::ostream& out, int adapterNumber, const model::TickFigures& figures) {
  out << "adapter " << adapterNumber << ", " << figures.elapsedMs << " ms\n";
  out << "  " << Pad("Channel", 12) << Pad("IO/s", 10) << Pad("MB/s", 12) << "Queue Depth\n";
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const model::ChannelFigures& channel = figures.channels[c];
    if (!channel.present) continue;
    out << "  " << Pad(std::to_string(c), 12) << Pad(channel.ioText, 10) << Pad(channel.mbText, 12)
        << channel.queueDepthText << '\n';
    for (int p = 0; p < model::kCountedPortCount; ++p) {
      const model::PortFigures& port = channel.ports[p];
      if (!port.shown) continue;
      // Four blanks plus a 10-wide label end at column 14, like the channel line's two plus 12, so
      // the rates line up.
      out << "    " << Pad("port " + std::to_string(p), 10) << Pad(port.ioText, 10) << port.mbText
          << '\n';
    }
  }
  out << '\n';
  // A reader on a pipe gets each block as it is measured, not when the buffer fills.
  out.flush();
}

}  // namespace

// Returns true once the interval has passed and false on an interrupt. The sleep is cut into
// slices of at most 50 ms because sleep_for may sleep on through a signal: 120 ms becomes roughly
// 50, 50 and 20. The steady clock keeps a change of the system time from stretching or shortening
// the wait.
bool SleepUnlessInterrupted(std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  while (g_interrupted == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(50)));
  }
  return false;
}

void StatsCommand(driver::ControllerApi& api, const StatsRequest& request, const IntervalWait& wait,
                  const OutputStreams& io) {
  const AdapterTable table = DiscoverAdapter(api, request.adapterNumber);
  FindAdapter(table, request.adapterNumber);

  InterruptWatch watch;
  // Two buffers serve the whole run; the pointers trade roles, so no block is copied between
  // rounds.
  driver::StatisticsBlock snapshots[2]{};
  driver::StatisticsBlock* previous = &snapshots[0];
  driver::StatisticsBlock* current = &snapshots[1];
  ReadSnapshot(api, request.adapterNumber, *previous);
  int deviceCount = model::CountSnapshotDevices(*previous);

  uint64_t blocks = 0;
  // A count of 0 runs until the wait is interrupted or a read fails.
  while (request.count == 0 || blocks < request.count) {
    if (!wait(request.interval)) break;
    ReadSnapshot(api, request.adapterNumber, *current);
    if (!model::SameTopology(*previous, *current)) {
      // A device came, went or moved: its counters start afresh, so this
      // interval has no meaningful figures. Measure again from the new
      // snapshot.
      const int devices = model::CountSnapshotDevices(*current);
      io.err << "velkorctl: adapter " << request.adapterNumber << ": ";
      if (devices != deviceCount) {
        io.err << "device count changed from " << deviceCount << " to " << devices;
      } else {
        io.err << "devices moved to other ports";
      }
      io.err << "; figures start again\n";
      deviceCount = devices;
      // The new snapshot becomes the baseline, and blocks stays as it was: with a count of 3, one
      // such change means four waits for three printed blocks.
      std::swap(previous, current);
      continue;
    }
    model::TickFigures figures{};
    model::ComputeTickFigures(*previous, *current, figures);
    if (io.json) {
      WriteFiguresJson(io.out, request.adapterNumber, *current, figures);
    } else {
      WriteFiguresText(io.out, request.adapterNumber, figures);
    }
    ++blocks;
    // The snapshot just used is the next baseline; the older buffer takes the next read.
    std::swap(previous, current);
  }
}

}  // namespace ctl
