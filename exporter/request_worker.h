// A thread with a driver connection of its own that runs one job at a time.
// A scrape hands each adapter's reads to that adapter's worker and waits for
// them only until its deadline: a driver that hangs holds its worker, never
// the scrape, and while the job is outstanding no second one is queued
// behind it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "driver/controller_api.h"

namespace exporter {

class RequestWorker {
 public:
  using Job = std::function<void(driver::ControllerApi&)>;
  using Deadline = std::chrono::steady_clock::time_point;

  RequestWorker();
  // Leaves a job still waiting on the driver to finish on its own: the
  // thread owns what it uses, so stopping never waits for the driver.
  ~RequestWorker();

  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // Starts job unless the previous one is still running; false then.
  bool TryStart(Job job);
  // A job is running (a snapshot: it may end right after).
  bool Busy() const;
  // Waits until the job started last has finished, or until deadline; true
  // when it has finished. What the job wrote may be read only after true.
  bool WaitUntil(Deadline deadline);

 private:
  struct Shared;
  static void Run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace exporter
