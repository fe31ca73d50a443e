// The thread-timer stand-in: callbacks from the event loop, at most one timer
// per identifier, and nothing fires once a timer is killed, even when the
// callback kills its own timer as the statistics tick does.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/posix/thread_timer_api.h"
#include "tests/gui/gui_fixture.h"

namespace {

using guitest::RunLoopUntil;

constexpr UINT kWmTimer = 0x0113;
std::vector<UINT_PTR> g_firedA;
std::vector<UINT_PTR> g_firedB;
std::vector<UINT> g_messages;

void CALLBACK RecordA(HWND window, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(window, nullptr);
  g_messages.push_back(message);
  g_firedA.push_back(id);
}

void CALLBACK RecordB(HWND, UINT, UINT_PTR id, DWORD) { g_firedB.push_back(id); }

// Runs the event loop until done() holds or limitMs passes; true if it held.
void RunLoopFor(int ms) {
  RunLoopUntil([] { return false; }, ms);
}

class ThreadTimer : public testing::Test {
 protected:
  void SetUp() override {
    g_firedA.clear();
    g_firedB.clear();
    g_messages.clear();
  }
};

TEST_F(ThreadTimer, FiresRepeatedlyFromTheLoopUntilKilled) {
  const UINT_PTR id = SetTimer(nullptr, 0, 10, RecordA);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunLoopUntil([] { return g_firedA.size() >= 3; }, 5000));
  for (UINT_PTR fired : g_firedA) EXPECT_EQ(fired, id);
  for (UINT message : g_messages) EXPECT_EQ(message, kWmTimer);

  EXPECT_TRUE(KillTimer(nullptr, id));
  const size_t firedBeforeKill = g_firedA.size();
  RunLoopFor(100);
  EXPECT_EQ(g_firedA.size(), firedBeforeKill);
  EXPECT_FALSE(KillTimer(nullptr, id));  // Already gone.
}

// As the statistics tick does: kill the running timer from its own callback
// and arm a new one. The sanitizers catch a timer deleted under its dispatch.
UINT_PTR g_selfTimer = 0;
std::set<UINT_PTR> g_selfIds;
int g_selfTicks = 0;

void CALLBACK ReArmSelf(HWND, UINT, UINT_PTR id, DWORD) {
  EXPECT_EQ(id, g_selfTimer);
  EXPECT_TRUE(KillTimer(nullptr, g_selfTimer));
  ++g_selfTicks;
  g_selfTimer = g_selfTicks < 5 ? SetTimer(nullptr, 0, 5, ReArmSelf) : 0;
  if (g_selfTimer != 0) g_selfIds.insert(g_selfTimer);
}

TEST_F(ThreadTimer, CallbackMayKillItselfAndArmAnother) {
  g_selfTimer = SetTimer(nullptr, 0, 5, ReArmSelf);
  ASSERT_NE(g_selfTimer, 0u);
  g_selfIds.insert(g_selfTimer);
  ASSERT_TRUE(RunLoopUntil([] { return g_selfTicks == 5; }, 5000));
  RunLoopFor(50);
  EXPECT_EQ(g_selfTicks, 5);        // The last tick armed nothing; nothing fires.
  EXPECT_EQ(g_selfIds.size(), 5u);  // Every timer had an identifier of its own.
  EXPECT_EQ(g_selfIds.count(0), 0u);
}

TEST_F(ThreadTimer, SameIdentifierReplacesTheArmedTimer) {
  const UINT_PTR id = SetTimer(nullptr, 0, 10, RecordA);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(SetTimer(nullptr, id, 10, RecordB), id);
  ASSERT_TRUE(RunLoopUntil([] { return g_firedB.size() >= 2; }, 5000));
  EXPECT_TRUE(g_firedA.empty());
  EXPECT_TRUE(KillTimer(nullptr, id));
  const size_t fired = g_firedB.size();
  RunLoopFor(50);
  EXPECT_EQ(g_firedB.size(), fired);
}

TEST_F(ThreadTimer, RefusesWindowTimersAndMissingCallbacks) {
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x10), 0, 10, RecordA), 0u);
  EXPECT_EQ(SetTimer(nullptr, 0, 10, nullptr), 0u);
  EXPECT_FALSE(KillTimer(nullptr, 0));
  EXPECT_FALSE(KillTimer(nullptr, 987654));
  RunLoopFor(50);
  EXPECT_TRUE(g_firedA.empty());
}

}  // namespace
