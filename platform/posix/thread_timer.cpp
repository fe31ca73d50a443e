// Stand-in for the Win32 thread timer on systems other than Windows, built on
// wxTimer so that every callback is dispatched by the GUI thread's event loop.
//
// A wxTimer must not be deleted while its own Notify runs (the toolkit reads
// it again after Notify returns), and the statistics tick kills its own timer
// from inside the callback. A timer killed during its own dispatch is therefore
// stopped at once but deleted only after that dispatch has finished.
#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "thread_timer_api.h"

namespace {

constexpr UINT kWmTimer = 0x0113;

class StandInTimer : public wxTimer {
 public:
  StandInTimer(UINT_PTR id, TIMERPROC proc) : m_id(id), m_proc(proc) {}
  void SetProc(TIMERPROC proc) { m_proc = proc; }
  void Notify() override;

 private:
  UINT_PTR m_id;
  TIMERPROC m_proc;
};

struct TimerRegistry {
  std::map<UINT_PTR, std::unique_ptr<StandInTimer>> armed;
  // Killed timers whose dispatch had not finished when they were killed.
  std::vector<std::unique_ptr<StandInTimer>> retired;
  std::vector<const StandInTimer*> dispatching;
  UINT_PTR lastId = 0;
};

TimerRegistry& Registry() {
  static TimerRegistry registry;
  return registry;
}

bool IsDispatching(const TimerRegistry& registry, const StandInTimer* timer) {
  const auto& running = registry.dispatching;
  return std::find(running.begin(), running.end(), timer) != running.end();
}

void DeleteFinishedRetirees(TimerRegistry& registry) {
  auto& retired = registry.retired;
  for (auto it = retired.begin(); it != retired.end();) {
    if (IsDispatching(registry, it->get())) {
      ++it;
    } else {
      it = retired.erase(it);
    }
  }
}

UINT_PTR NextFreeId(TimerRegistry& registry) {
  // Identifiers are not reused while the counter lasts, so a stale identifier
  // kept by a caller cannot stop a newer timer; 0 is never handed out.
  do {
    ++registry.lastId;
  } while (registry.lastId == 0 || registry.armed.count(registry.lastId) != 0);
  return registry.lastId;
}

DWORD TickCountMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void StandInTimer::Notify() {
  TimerRegistry& registry = Registry();
  DeleteFinishedRetirees(registry);
  registry.dispatching.push_back(this);
  const UINT_PTR id = m_id;
  const TIMERPROC proc = m_proc;
  proc(nullptr, kWmTimer, id, TickCountMs());
  // The callback may have killed this timer (it then sits among the retired
  // ones, still alive) but nothing deletes it before this line.
  registry.dispatching.pop_back();
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR idEvent, UINT elapseMs, TIMERPROC proc) {
  // Only thread timers (no window) are provided, and they need the GUI loop.
  if (window != nullptr || proc == nullptr || wxTheApp == nullptr) {
    return 0;
  }
  TimerRegistry& registry = Registry();
  DeleteFinishedRetirees(registry);
  const int interval = elapseMs == 0 ? 1 : static_cast<int>(elapseMs);

  // As on Windows, an identifier that names an armed thread timer replaces it.
  auto found = idEvent != 0 ? registry.armed.find(idEvent) : registry.armed.end();
  if (found != registry.armed.end()) {
    found->second->SetProc(proc);
    return found->second->Start(interval, wxTIMER_CONTINUOUS) ? idEvent : 0;
  }

  const UINT_PTR id = NextFreeId(registry);
  auto timer = std::make_unique<StandInTimer>(id, proc);
  if (!timer->Start(interval, wxTIMER_CONTINUOUS)) {
    return 0;
  }
  registry.armed.emplace(id, std::move(timer));
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR idEvent) {
  if (window != nullptr) {
    return 0;
  }
  TimerRegistry& registry = Registry();
  auto found = registry.armed.find(idEvent);
  if (found == registry.armed.end()) {
    return 0;
  }
  std::unique_ptr<StandInTimer> timer = std::move(found->second);
  registry.armed.erase(found);
  timer->Stop();
  if (IsDispatching(registry, timer.get())) {
    registry.retired.push_back(std::move(timer));
  }
  DeleteFinishedRetirees(registry);
  return 1;
}
