// The rules that turn an adapter's records and registers into what the pages
// show, for the window and velkorctl alike.
#include "model/page_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "driver/registers.h"
#include "model/debug_view.h"

namespace {

// Entry and AdapterWith both use this index, so a built entry belongs to the channel whose
// attachment was set. Being nonzero, it also exposes a derivation that reads slot 0 by mistake,
// because that slot stays zeroed.
constexpr int kChannel = 3;

// Builds a valid entry on the tested channel, with every field not set here left at zero. The
// fixed values feed expected texts elsewhere: speed 300 must come out as "300 MB/s".
driver::PortInfo Entry(uint8_t pmPort, uint8_t ncq, uint8_t tcq) {
  driver::PortInfo entry{};
  entry.valid = 1;
  entry.channel = kChannel;
  entry.pmPort = pmPort;
  // Five characters are copied without a terminator. The trailing blank matters, since the
  // expected model text is "DISK " with the blank kept.
  std::memcpy(entry.model, "DISK ", 5);
  entry.speed = 300;
  entry.ncq = ncq;
  entry.tcq = tcq;
  // The low half is shown as the vendor and the high half as the device, in lower-case hex:
  // 0x37265A01 becomes "PM:Ven 5a01, Dev 3726".
  entry.pmProductId = 0x37265A01;
  return entry;
}

// Takes the attachment as a plain integer so that a test can also pass a word outside the named
// ones, such as 7. Other channels keep a zeroed attachment.
driver::AdapterInfo AdapterWith(driver::ChipFamily family, int32_t attached) {
  driver::AdapterInfo adapter{};
  adapter.family = family;
  adapter.attached[kChannel] = static_cast<driver::Attachment>(attached);
  return adapter;
}

// Each row goes through the two steps a page takes: DeriveChannel works from the topology alone,
// then ApplyConfig adds what the register says. A row therefore fixes both the texts and whether
// the register is wanted at all.
TEST(PageModelTest, ChannelTextsAndStates) {
  constexpr auto First = driver::FirstGeneration;
  constexpr auto Second = driver::SecondGeneration;
  constexpr uint32_t kNcq = driver::regs::kConfigNcq;
  constexpr uint32_t kTcq = driver::regs::kConfigTcq;
  constexpr uint32_t kFbs = driver::regs::kConfigFbs;
  struct Case {
    driver::ChipFamily family;
    int32_t attached;
    uint8_t ncq;  // What the direct device (or the device behind the multiplier) offers.
    uint8_t tcq;
    // Register value handed to ApplyConfig. Rows that expect no register read still carry a set
    // bit here, which must leave no trace in the view.
    uint32_t config;
    // Expected:
    const char* connection;
    const char* model;
    bool readsConfig;
    bool switchable;
    bool queued;
    // The text follows the register, not the device's offer, once the channel is switchable. With
    // both bits set NCQ wins, even for a disk that offers TCQ alone.
    const char* queuing;
    // For a multiplier on the second family, the FBS bit outranks the NCQ bit: both set give
    // "FBS", NCQ alone "Queued CBS", neither "Command BS". Direct devices and the first family
    // leave it empty.
    const char* switching;
  };
  const Case cases[] = {
      // A direct NCQ disk switches only on the second family; the first shows
      // normal queuing whatever the register holds.
      {Second, driver::AttachDevice, 1, 0, kNcq, "Direct", "DISK ", true, true, true, "NCQ Queuing",
       ""},
      {Second, driver::AttachDevice, 1, 0, 0, "Direct", "DISK ", true, true, false,
       "Normal Queuing", ""},
      {First, driver::AttachDevice, 1, 0, kNcq, "Direct", "DISK ", true, false, false,
       "Normal Queuing", ""},
      // Queued DMA switches on both families.
      {First, driver::AttachDevice, 0, 1, kTcq, "Direct", "DISK ", true, true, true, "TCQ Queuing",
       ""},
      {Second, driver::AttachDevice, 0, 1, kNcq | kTcq, "Direct", "DISK ", true, true, true,
       "NCQ Queuing", ""},
      {Second, driver::AttachDevice, 0, 0, kTcq, "Direct", "DISK ", true, false, false,
       "Normal Queuing", ""},
      // Behind a multiplier the box is offered whatever the devices support;
      // the switching mode shows on the second family only.
      {Second, driver::AttachPortMultiplier, 0, 0, kFbs | kNcq, "Port Multiplier",
       "PM:Ven 5a01, Dev 3726", true, true, true, "NCQ Queuing", "FBS"},
      {Second, driver::AttachPortMultiplier, 1, 0, kNcq, "Port Multiplier", "PM:Ven 5a01, Dev 3726",
       true, true, true, "NCQ Queuing", "Queued CBS"},
      {Second, driver::AttachPortMultiplier, 1, 0, 0, "Port Multiplier", "PM:Ven 5a01, Dev 3726",
       true, true, false, "Normal Queuing", "Command BS"},
      {First, driver::AttachPortMultiplier, 0, 1, kTcq | kFbs, "Port Multiplier",
       "PM:Ven 5a01, Dev 3726", true, true, true, "TCQ Queuing", ""},
      // Nothing to show and no register to read.
      {Second, driver::AttachNone, 1, 1, kNcq, "", "", false, false, false, "", ""},
      {Second, driver::AttachReserved, 1, 1, kNcq, "", "", false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    // The one-byte fields are widened to int because a stream would print them as characters.
    // std::hex comes last so that it affects the register value and not the numbers before it.
    SCOPED_TRACE(::testing::Message()
                 << "family " << c.family << " attached " << c.attached << " ncq " << int{c.ncq}
                 << " tcq " << int{c.tcq} << " config " << std::hex << c.config);
    std::vector<driver::PortInfo> ports;
    // The port list mirrors the attachment: one entry at port 0 for a direct device, or the
    // multiplier's own entry followed by a device behind it. The other attachments pass an empty
    // list with a count of zero.
    if (c.attached == driver::AttachDevice) {
      ports.push_back(Entry(0, c.ncq, c.tcq));
    } else if (c.attached == driver::AttachPortMultiplier) {
      // The multiplier's own entry offers neither NCQ nor TCQ, so a switchable result cannot come
      // from its capability flags.
      ports.push_back(Entry(driver::PmControlPort, 0, 0));
      ports.push_back(Entry(0, c.ncq, c.tcq));
    }
    const driver::AdapterInfo adapter = AdapterWith(c.family, c.attached);
    model::ChannelView view =
        model::DeriveChannel(adapter, kChannel, ports.data(), static_cast<int>(ports.size()));
    EXPECT_EQ(view.readsConfig, c.readsConfig);
    // Applying the register depends on the view's own answer, as a caller would do it. For an
    // unattached channel the step is skipped and the queuing text has to stay empty.
    if (view.readsConfig) model::ApplyConfig(view, c.config);
    // ApplyConfig is what sets configRead, so the flag ends up equal to readsConfig on both paths:
    // true after the call, still false where it was skipped.
    EXPECT_EQ(view.configRead, c.readsConfig);
    EXPECT_EQ(view.connectionText, c.connection);
    EXPECT_EQ(view.modelText, c.model);
    // Every entry is built with the same speed, so the expected text depends just on whether the
    // row has a connection text.
    EXPECT_EQ(view.speedText, *c.connection ? "300 MB/s" : "");
    EXPECT_EQ(view.switchable, c.switchable);
    EXPECT_EQ(view.queued, c.queued);
    EXPECT_EQ(view.queuingText, c.queuing);
    EXPECT_EQ(view.switchingText, c.switching);
  }
}

// Checks the mode list by position, so reordering kQueuingModes fails here even if each text and
// label stays right.
TEST(PageModelTest, QueuingModesHaveOneTextAndOneLabelEach) {
  const struct {
    model::QueuingMode mode;
    const char* text;
    const char* label;
    bool queued;
  } cases[] = {
      {model::QueuingMode::Ncq, "NCQ Queuing", "ncq", true},
      {model::QueuingMode::Tcq, "TCQ Queuing", "tcq", true},
      {model::QueuingMode::Normal, "Normal Queuing", "normal", false},
  };
  // Must be an ASSERT: the loop indexes kQueuingModes by the size of the local table, and a
  // shorter list would be read past its end.
  ASSERT_EQ(std::size(model::kQueuingModes), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(model::kQueuingModes[i], c.mode);
    EXPECT_STREQ(model::QueuingModeText(c.mode), c.text);
    EXPECT_STREQ(model::QueuingModeLabel(c.mode), c.label);
    EXPECT_EQ(model::Queued(c.mode), c.queued);
  }
  // A channel that cannot switch shows normal queuing whatever the register says.
  EXPECT_EQ(model::ShownQueuing(false, driver::regs::kConfigNcq), model::QueuingMode::Normal);
  EXPECT_EQ(model::ShownQueuing(true, driver::regs::kConfigTcq), model::QueuingMode::Tcq);
}

// Whether a channel takes a setting, and whether it is shown, follows from the attachment word
// alone; no port entries are passed. The word 7 matches no named attachment and is treated like an
// unused channel.
TEST(PageModelTest, SettingsAndQueueDepthOfAChannel) {
  const struct {
    int32_t attached;
    bool takesSetting;
  } cases[] = {{driver::AttachNone, false},
               {driver::AttachDevice, true},
               {driver::AttachReserved, false},
               {driver::AttachPortMultiplier, true},
               {7, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(model::TakesSetting(c.attached), c.takesSetting) << c.attached;
    driver::AdapterInfo adapter = AdapterWith(driver::SecondGeneration, c.attached);
    adapter.queueDepth[kChannel] = 40;  // Outside 1..31: kept as reported.
    const model::ChannelView view = model::DeriveChannel(adapter, kChannel, nullptr, 0);
    EXPECT_EQ(view.shown, c.takesSetting) << c.attached;
    EXPECT_EQ(view.queueDepth, 40) << c.attached;
    // Deriving a channel does not count as reading its register, whatever the attachment; that
    // takes a separate ApplyConfig.
    EXPECT_FALSE(view.configRead);
  }
}

TEST(PageModelTest, ChannelsTheTopologyLeftIncomplete) {
  // A direct channel without its entry shows nothing new, reads no register
  // and leaves row 0 alone; a multiplier without its own entry still offers
  // the box and lists its devices.
  const driver::AdapterInfo direct = AdapterWith(driver::SecondGeneration, driver::AttachDevice);
  const model::ChannelView noDevice = model::DeriveChannel(direct, kChannel, nullptr, 0);
  EXPECT_TRUE(noDevice.shown);
  EXPECT_FALSE(noDevice.hasEntry);
  EXPECT_FALSE(noDevice.readsConfig);
  // connectionText needs the channel's entry, while attachmentText comes from the adapter's
  // attachment word. That is why one is empty and the other reads "Direct" for the same channel.
  EXPECT_EQ(noDevice.connectionText, "");
  EXPECT_EQ(noDevice.attachmentText, "Direct");
  // Keep and Clear are different orders to the page: Keep leaves what row 0 already displays,
  // Clear empties the row. Merging them would wipe a direct device's row whenever its entry is
  // missing.
  EXPECT_EQ(noDevice.rows[0].fill, model::RowFill::Keep);
  EXPECT_EQ(noDevice.rows[1].fill, model::RowFill::Clear);

  const driver::AdapterInfo pm =
      AdapterWith(driver::SecondGeneration, driver::AttachPortMultiplier);
  const driver::PortInfo device = Entry(4, 1, 0);
  const model::ChannelView noOwnEntry = model::DeriveChannel(pm, kChannel, &device, 1);
  EXPECT_FALSE(noOwnEntry.hasEntry);
  EXPECT_TRUE(noOwnEntry.readsConfig);
  EXPECT_TRUE(noOwnEntry.switchable);
  EXPECT_EQ(noOwnEntry.connectionText, "");
  // Rows are placed by the entry's port number, not by its position in the list: the device is at
  // index 0 but fills row 4.
  EXPECT_EQ(noOwnEntry.rows[4].fill, model::RowFill::Show);
}

// Of the six entries, index 0 fills row 0 and index 2 fills row 2. Index 1 is the multiplier
// itself, so it becomes the channel's entryIndex and fills no row. The remaining three are
// rejected, each for a different reason.
TEST(PageModelTest, PortRowsOfAChannelPage) {
  // Entries of other channels, invalid ones and ports past the multiplier's
  // own are not rows; the driver lists devices in ascending port order.
  driver::PortInfo ports[6] = {Entry(0, 1, 0),  Entry(driver::PmControlPort, 0, 0),
                               Entry(2, 0, 0),  Entry(1, 0, 0),
                               Entry(20, 0, 0), Entry(5, 0, 0)};
  // Without this change the entry would fill row 1, and the one invalidated below would fill row
  // 5. Both rows are expected to be cleared.
  ports[3].channel = kChannel + 1;
  ports[5].valid = 0;
  const driver::AdapterInfo pm =
      AdapterWith(driver::SecondGeneration, driver::AttachPortMultiplier);
  const model::ChannelView view = model::DeriveChannel(pm, kChannel, ports, 6);
  EXPECT_EQ(view.entryIndex, 1);
  for (int p = 0; p < driver::kPmPortsPerChannel; ++p) {
    const model::PortRowSlot& row = view.rows[static_cast<size_t>(p)];
    // The value is an index into ports, with -1 for no entry. Here it happens to equal the port
    // number in both shown rows.
    const int expected = p == 0 ? 0 : p == 2 ? 2 : -1;
    SCOPED_TRACE(p);
    EXPECT_EQ(row.fill, expected >= 0 ? model::RowFill::Show : model::RowFill::Clear);
    if (expected >= 0) EXPECT_EQ(row.entryIndex, expected);
  }

  const driver::AdapterInfo direct = AdapterWith(driver::FirstGeneration, driver::AttachDevice);
  driver::PortInfo disk = Entry(0, 0, 1);
  const model::ChannelView directView = model::DeriveChannel(direct, kChannel, &disk, 1);
  EXPECT_EQ(directView.rows[0].fill, model::RowFill::Show);
  for (int p = 1; p < driver::kPmPortsPerChannel; ++p) {
    EXPECT_EQ(directView.rows[static_cast<size_t>(p)].fill, model::RowFill::Clear) << p;
  }
}

// Write cache and read-ahead get the same pair of flags in each case, so one table checks that
// both boxes follow the same rule: offered equals supported, and on needs both flags.
TEST(PageModelTest, PortRowBoxes) {
  struct Case {
    uint8_t supported;
    uint8_t enabled;
    bool offered;
    bool on;
  };
  // An enabled flag without support never checks the box.
  const Case cases[] = {
      {1, 1, true, true}, {1, 0, true, false}, {0, 1, false, false}, {0, 0, false, false}};
  for (const Case& c : cases) {
    // Both queuing kinds are offered here, which is what makes the modes text list NCQ and TCQ
    // ahead of Normal.
    driver::PortInfo entry = Entry(0, 1, 1);
    entry.writeCacheSupported = c.supported;
    entry.writeCacheEnabled = c.enabled;
    entry.readAheadSupported = c.supported;
    entry.readAheadEnabled = c.enabled;
    const model::PortRowView row = model::DerivePortRow(entry);
    EXPECT_EQ(row.writeCacheOffered, c.offered);
    EXPECT_EQ(row.writeCacheOn, c.on);
    EXPECT_EQ(row.readAheadOffered, c.offered);
    EXPECT_EQ(row.readAheadOn, c.on);
    EXPECT_EQ(row.queuingModesText, "NCQ, TCQ, Normal");
    EXPECT_EQ(row.speedText, "300 MB/s");
  }
}

driver::DebugMaskBlock Block(uint32_t flags, uint32_t modules) {
  driver::DebugMaskBlock block{};
  block.flagCount = flags;
  block.moduleCount = modules;
  // All slots are filled whatever the counts say, so a derivation that ignored a count would pick
  // up extra names and mask bits. Slot i gets a one-letter name and the single bit i, so the first
  // n modules combine to 2^n - 1.
  for (int i = 0; i < driver::wire::kDebugSlots; ++i) {
    block.flagNames[i][0] = static_cast<char>('a' + i);
    block.moduleNames[i][0] = static_cast<char>('A' + i);
    block.moduleMasks[i] = 1U << i;
  }
  return block;
}

// Drives the view with normal, empty and oversized counts. Three flags give flag bits 0x7, two
// modules give 0x1 | 0x2 = 0x3, and ten of either give 0x3FF.
TEST(DebugViewTest, CountsMasksAndChoices) {
  struct Case {
    uint32_t flags;
    uint32_t modules;
    int shownFlags;
    int shownModules;
    // Needs at least one flag and one module; the rows with either count at zero expect false.
    bool messages;
    uint32_t unionMask;
    uint32_t flagBits;
  };
  const Case cases[] = {
      {3, 2, 3, 2, true, 0x3, 0x7},
      {0, 2, 0, 2, false, 0x3, 0x0},
      {3, 0, 3, 0, false, 0x0, 0x7},
      // Counts past the block's ten slots are clamped.
      {12, 0xFFFFFFFF, 10, 10, true, 0x3FF, 0x3FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flags << " flags, " << c.modules << " modules");
    const model::DebugView view = model::DeriveDebugView(Block(c.flags, c.modules));
    EXPECT_EQ(view.flagCount, c.shownFlags);
    EXPECT_EQ(view.moduleCount, c.shownModules);
    EXPECT_EQ(view.flagNames.size(), static_cast<size_t>(c.shownFlags));
    EXPECT_EQ(view.moduleNames.size(), static_cast<size_t>(c.shownModules));
    EXPECT_EQ(view.HasDebugMessages(), c.messages);
    EXPECT_EQ(view.UnionMask(), c.unionMask);
    EXPECT_EQ(view.FlagBits(), c.flagBits);
    // Choice 0 is "All Modules", module j is choice j + 1; past the last
    // module nothing is a choice.
    EXPECT_EQ(view.ShownMask(0), c.unionMask);
    EXPECT_TRUE(view.IsModuleChoice(0));
    EXPECT_FALSE(view.IsModuleChoice(-1));
    EXPECT_FALSE(view.IsModuleChoice(c.shownModules + 1));
    EXPECT_EQ(view.ShownMask(c.shownModules + 1), 0U);
    // Choice 2 is the module in slot 1, whose mask is 1 << 1 = 0x2. The guard is needed because
    // with fewer than two modules choice 2 is past the end and yields 0.
    if (c.shownModules > 1) EXPECT_EQ(view.ShownMask(2), 0x2U);
  }
}

TEST(DebugViewTest, FlagBoxesAndNames) {
  driver::DebugMaskBlock block = Block(2, 1);
  std::memset(block.flagNames[0], 'x', driver::wire::kDebugNameLength);  // No NUL in the field.
  const model::DebugView view = model::DeriveDebugView(block);
  // A name that fills its field has no terminator, so the copy has to stop at the field length and
  // still keep every character.
  EXPECT_EQ(view.flagNames[0], std::string(driver::wire::kDebugNameLength, 'x'));
  EXPECT_EQ(view.flagNames[1], "b");
  EXPECT_EQ(view.moduleNames[0], "A");
  // 0x5 has bits 0 and 2 set, so flag 0 is on and flag 1 is off.
  EXPECT_TRUE(model::DebugView::FlagOn(0x5, 0));
  EXPECT_FALSE(model::DebugView::FlagOn(0x5, 1));
  EXPECT_TRUE(model::DebugView::FlagOn(0x80000000U, 31));
  // Index 32 is past the last bit. Shifting a 32-bit value by 32 is undefined in C++, so such an
  // index must be answered before any shift.
  EXPECT_FALSE(model::DebugView::FlagOn(0xFFFFFFFFU, 32));
}

}  // namespace
