// The status line's texts, as the window shows them.
#include "monitor/status_line.h"

#include <gtest/gtest.h>

namespace {

using namespace monitor;

// Checks the wording of the status line without opening a window. Both tests are tables walked by
// a loop. The first calls a text function in each row and compares the result with a literal,
// while the second keeps a state in each row and asks it for its line and its staleness. Rows
// share nothing, so one can be added or moved without touching the others.
TEST(StatusLineText, EachKindOfMessage) {
  // The text is made while the table is being built, so the loop below only compares strings.
  struct Case {
    std::string text;
    const char* expected;
  };
  // Rows for one function differ in the input that changes the wording. A zero error number turns
  // "refused (error 31)" into "failed", a second channel turns "channel" into "channels", and an
  // empty module name gives way to its number, as in "#2". The mask is padded to eight digits, so
  // 0xB reads 0x0000000B.
  const Case cases[] = {
      {StoppedAnsweringText(0, {14, 3, 12}),
       "Adapter 0 stopped answering; figures stopped at 14:03:12"},
      // Hours, minutes and seconds keep two digits.
      {StoppedAnsweringText(8, {0, 0, 5}),
       "Adapter 8 stopped answering; figures stopped at 00:00:05"},
      {DevicesChangedText(0), "Adapter 0: devices changed; pages refreshed"},
      {AnsweringText(1), "Adapter 1 answering"},
      {NoAdaptersText(), "No adapters found"},
      {NotAnsweringText({1}), "Adapter 1 did not answer"},
      {NotAnsweringText({1, 3}), "Adapters 1, 3 did not answer"},
      {TopologyFailedText(0, 31, false), "Adapter 0: reading the port topology failed (error 31)"},
      {TopologyFailedText(2, 0, false), "Adapter 2: reading the port topology failed"},
      {TopologyFailedText(0, 0, true),
       "Adapter 0: reading the port topology failed: more devices than the 128 port table "
       "entries"},
      {QueueDepthRefusedText(1, 3, 16, 31),
       "Adapter 1: queue depth 16 on channel 3 refused (error 31)"},
      // A busy driver only needs the setting tried again, and says so.
      {QueueDepthRefusedText(0, 2, 8, 170),
       "Adapter 0: queue depth 8 on channel 2 refused: error 170 (the driver is busy; try again "
       "shortly)"},
      // No answer from the driver: no reason to give.
      {QueueDepthRefusedText(4, 0, 1, 0), "Adapter 4: queue depth 1 on channel 0 failed"},
      {QueuingRefusedText(0, false, {2}, 87),
       "Adapter 0: queuing off for channel 2 refused (error 87)"},
      {QueuingRefusedText(2, true, {7}, 1),
       "Adapter 2: queuing on for channel 7 refused (error 1)"},
      {QueuingRefusedText(0, false, {2, 5}, 31),
       "Adapter 0: queuing off for channels 2, 5 refused (error 31)"},
      {QueuingRefusedText(0, false, {1, 4, 6}, 0),
       "Adapter 0: queuing off for channels 1, 4, 6 failed"},
      {DebugMaskRefusedText(1, 0, "Main", 0xB, 31),
       "Adapter 1: debug mask 0x0000000B for module Main refused (error 31)"},
      {DebugMaskRefusedText(1, 2, "", 0xFFFFFFFF, 0),
       "Adapter 1: debug mask 0xFFFFFFFF for module #2 failed"},
      // A cache box names its device: channel, port behind a multiplier, model.
      {CacheSwitchText(0, "write cache", true, {1, 2, true, "PM DISK 2"},
                       CacheSwitchOutcome::Refused, 31),
       "Adapter 0: write cache on for channel 1 port 2 (PM DISK 2) refused (error 31)"},
      {CacheSwitchText(3, "read ahead", false, {4, 0, false, "PLAIN DISK"},
                       CacheSwitchOutcome::Refused, 0),
       "Adapter 3: read ahead off for channel 4 (PLAIN DISK) failed"},
      {CacheSwitchText(0, "read ahead", true, {1, 0, true, "PM DISK 0"},
                       CacheSwitchOutcome::NotReadBack, 1),
       "Adapter 0: read ahead on for channel 1 port 0 (PM DISK 0) sent; reading the device back "
       "refused (error 1)"},
      {CacheSwitchText(0, "write cache", false, {4, 0, false, "PLAIN DISK"},
                       CacheSwitchOutcome::KeptByTheDevice, 0),
       "Adapter 0: write cache off for channel 4 (PLAIN DISK) not taken; the device still reports "
       "it on"},
      {CacheSwitchText(0, "write cache", true, {2, 0, false, ""}, CacheSwitchOutcome::Refused, 31),
       "Adapter 0: write cache on for channel 2 refused (error 31)"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row.
    EXPECT_EQ(c.text, c.expected);
  }
}

// Each state the window keeps, its line, and whether an adapter answering
// makes it stale: only the states that say something does not answer.
TEST(StatusLineText, AnsweringStatesAndTheirLines) {
  struct Case {
    AnsweringState state;
    const char* text;
    // Expected answer to whether the line must go once an adapter answers; false for the default
    // state and for Answering.
    bool stale;
  };
  // The default state has an empty line, and an empty line is not stale because there is nothing
  // to take back.
  const Case cases[] = {
      {AnsweringState{}, "", false},
      {AnsweringState::Answering(2), "Adapter 2 answering", false},
      {AnsweringState::StoppedAnswering(3, {1, 2, 3}),
       "Adapter 3 stopped answering; figures stopped at 01:02:03", true},
      {AnsweringState::NotAnswering({1}), "Adapter 1 did not answer", true},
      {AnsweringState::NotAnswering({1, 4}), "Adapters 1, 4 did not answer", true},
      {AnsweringState::NoAdapters(), "No adapters found", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsweringStateText(c.state), c.text);
    // The row's text is added because a bare true/false mismatch would not tell which state
    // failed.
    EXPECT_EQ(c.state.StaleOnceAnswering(), c.stale) << c.text;
  }
}

}  // namespace
