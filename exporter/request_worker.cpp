#include "exporter/request_worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace exporter {

namespace {
constexpr std::chrono::seconds kIdleCheck{10};
}  // namespace

struct RequestWorker::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  Job job;            // Set by TryStart, taken by the thread.
  bool busy = false;  // From TryStart until the job has returned.
  bool stopping = false;
  driver::ControllerApi api;
};

RequestWorker::RequestWorker() : m_shared(std::make_shared<Shared>()) {
  // Discovery's trace line belongs to the window's log.
  m_shared->api.SetTraceSink(driver::trace::Discard);
  std::thread(Run, m_shared).detach();
}

RequestWorker::~RequestWorker() {
  {
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stopping = true;
  }
  m_shared->changed.notify_all();
}

bool RequestWorker::TryStart(Job job) {
  {
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->busy) {
      return false;
    }
    m_shared->busy = true;
    m_shared->job = std::move(job);
  }
  m_shared->changed.notify_all();
  return true;
}

bool RequestWorker::Busy() const {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->busy;
}

bool RequestWorker::WaitUntil(Deadline deadline) {
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  return m_shared->changed.wait_until(lock, deadline, [this] { return !m_shared->busy; });
}

void RequestWorker::Run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    // Idle, the thread looks again now and then rather than sleep unbounded.
    if (!shared->changed.wait_for(lock, kIdleCheck,
                                  [&shared] { return shared->stopping || shared->job; })) {
      continue;
    }
    if (shared->stopping) {
      return;
    }
    Job job = std::move(shared->job);
    shared->job = nullptr;
    lock.unlock();
    job(shared->api);
    lock.lock();
    shared->busy = false;
    shared->changed.notify_all();
  }
}

}  // namespace exporter
