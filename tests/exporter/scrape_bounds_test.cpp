// What bounds a scrape: the time it may take, from the scraper's timeout
// header, and a worker that never queues a job behind one still running.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "exporter/collector.h"
#include "exporter/request_worker.h"

namespace {

TEST(ScrapeBudgetTest, HeaderLessHalfASecondElseFallback) {
  using std::chrono::milliseconds;
  const milliseconds fallback{9000};
  const struct {
    std::string header;
    milliseconds budget;
  } kCases[] = {
      {"10", milliseconds{9500}},
      {"2.25", milliseconds{1750}},
      {"0.6", milliseconds{100}},  // Never below 100 ms.
      {"0.5", milliseconds{100}},
      {"86400", milliseconds{86399500}},
      {"", fallback},
      {"0", fallback},
      {"-3", fallback},
      {"1e3", fallback},
      {"10s", fallback},
      {" 10", fallback},
      {"1.2.3", fallback},
      {"86401", fallback},
      {".", fallback},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(exporter::ScrapeBudget(c.header, fallback).count(), c.budget.count())
        << '"' << c.header << '"';
  }
}

// A job that hangs (as on a stopped driver) until released.
TEST(RequestWorkerTest, HangingJobHoldsOnlyItsWorker) {
  using Clock = std::chrono::steady_clock;
  exporter::RequestWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  ASSERT_TRUE(worker.TryStart([released, &runs](driver::ControllerApi&) {
    released.wait();
    ++runs;
  }));
  EXPECT_FALSE(worker.WaitUntil(Clock::now() + std::chrono::milliseconds(50)));
  // Still running: a second job is refused, not queued behind it.
  EXPECT_FALSE(worker.TryStart([&runs](driver::ControllerApi&) { runs += 10; }));
  release.set_value();
  EXPECT_TRUE(worker.WaitUntil(Clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(runs, 1);
  // Free again: the next job runs.
  ASSERT_TRUE(worker.TryStart([&runs](driver::ControllerApi&) { ++runs; }));
  EXPECT_TRUE(worker.WaitUntil(Clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(runs, 2);
}

}  // namespace
