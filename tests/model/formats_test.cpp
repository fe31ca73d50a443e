// The window's texts built from records and register values.
#include "model/formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "driver/names.h"
#include "model/page_model.h"
#include "model/vocabulary.h"

namespace {

// Builds the record that the bus tests feed to the formatters. The three arguments are the fields
// that the PCI line is made from; a test that needs others, such as the device id, sets them on
// the returned copy.
driver::AdapterInfo Adapter(driver::BusMode mode, int32_t speed, uint32_t base) {
  driver::AdapterInfo adapter;
  // Clearing has to come before the assignments below, which it would otherwise wipe. It leaves
  // every field a case doesn't set at zero instead of stack garbage.
  std::memset(&adapter, 0, sizeof(adapter));
  adapter.busMode = mode;
  adapter.busSpeed = speed;
  adapter.baseAddress = base;
  return adapter;
}

// The device id is printed in hex right after "KQ42" with no padding, while the revision is
// decimal: 0x00ab gives "KQ42ab", and revision 255 stays "255".
TEST(FormatsTest, AdapterEntryText) {
  struct Case {
    int32_t number;
    uint16_t deviceId;
    uint8_t revision;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0x1200, 3, "0 : Device KQ421200 RevID 3"},
      {8, 0x1210, 255, "8 : Device KQ421210 RevID 255"},
      {2, 0x00ab, 0, "2 : Device KQ42ab RevID 0"},  // No leading zeros, lowercase.
  };
  for (const Case& c : cases) {
    driver::AdapterInfo adapter = Adapter(driver::BusNotDecoded, 0, 0);
    adapter.adapterNumber = c.number;
    adapter.deviceId = c.deviceId;
    adapter.revision = c.revision;
    EXPECT_EQ(model::AdapterEntryText(adapter), c.expected);
  }
}

// The line is joined from up to three pieces: mode, speed and base address. A zero speed or base
// leaves its piece out. Mode and speed each end in a space and the base piece starts with four,
// which is why five spaces follow "133MHz" but only four open the line that has a base alone.
TEST(FormatsTest, PciLineText) {
  struct Case {
    driver::BusMode mode;
    int32_t speed;
    uint32_t base;
    const char* expected;
  };
  // The mode decides how the speed reads: 4 on PCI Express is a lane count, "x4", while 66 on
  // conventional PCI is a clock, "@ 66MHz". A speed without a decoded mode still prints as a
  // clock.
  const Case cases[] = {
      {driver::PciX, 133, 0xFEAC0000, "PCI-X @ 133MHz     Base Address FEAC0000"},
      {driver::PciExpress, 4, 0, "PCI-Express x4 "},
      {driver::ConventionalPci, 66, 0x000C0000,
       "Conventional PCI @ 66MHz     Base Address 000C0000"},
      {driver::ConventionalPci, 0, 0, "Conventional PCI "},
      {driver::BusNotDecoded, 33, 0, "@ 33MHz "},
      {driver::BusNotDecoded, 0, 0x40000, "    Base Address 00040000"},
      {driver::BusNotDecoded, 0, 0, ""},
      {static_cast<driver::BusMode>(9), 0, 0, ""},  // An unknown mode adds nothing.
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model::PciLineText(Adapter(c.mode, c.speed, c.base)), c.expected)
        << "mode " << static_cast<int>(c.mode) << " speed " << c.speed;
  }
}

// The query labels of the host bus, its attachment words and link speeds.
TEST(FormatsTest, BusLabels) {
  // The one speed field lands in either mhz or lanes, and the other stays 0: PciExpress with speed
  // 4 gives 0 MHz and 4 lanes. Unlike the PCI line, the base label is present even for zero, as 0x
  // and eight uppercase digits.
  struct Case {
    driver::BusMode mode;
    int32_t speed;
    uint32_t base;
    const char* modeLabel;
    int32_t mhz;
    int32_t lanes;
    const char* baseLabel;
  };
  const Case cases[] = {
      {driver::PciX, 133, 0xFE800000, "pcix", 133, 0, "0xFE800000"},
      {driver::ConventionalPci, 66, 0x000C0000, "pci", 66, 0, "0x000C0000"},
      {driver::PciExpress, 4, 0xFEA40000, "pcie", 0, 4, "0xFEA40000"},
      {driver::PciExpress, 0, 0, "pcie", 0, 0, "0x00000000"},  // Lanes not known.
      {driver::BusNotDecoded, 0, 0, "", 0, 0, "0x00000000"},
      {static_cast<driver::BusMode>(9), 0, 0, "", 0, 0, "0x00000000"},
  };
  for (const Case& c : cases) {
    const driver::AdapterInfo adapter = Adapter(c.mode, c.speed, c.base);
    const model::BusClockOrLanes bus = model::BusClockAndLanes(adapter);
    // EXPECT_STREQ tells a null pointer from an empty string, so an unknown mode must yield "" and
    // not null.
    EXPECT_STREQ(model::BusModeNames(c.mode).label, c.modeLabel) << static_cast<int>(c.mode);
    EXPECT_EQ(bus.mhz, c.mhz) << static_cast<int>(c.mode);
    EXPECT_EQ(bus.lanes, c.lanes) << static_cast<int>(c.mode);
    EXPECT_EQ(model::BaseAddressLabel(c.base), c.baseLabel);
  }
}

// Values outside the known set, negative ones included, share the label "reserved". The display
// text in the AttachmentText test does tell them apart.
TEST(FormatsTest, AttachmentLabel) {
  const std::pair<int32_t, const char*> cases[] = {
      {driver::AttachNone, "none"},
      {driver::AttachDevice, "direct"},
      {driver::AttachPortMultiplier, "port_multiplier"},
      {driver::AttachReserved, "reserved"},
      {7, "reserved"},
      {-1, "reserved"},
  };
  for (const auto& [attached, label] : cases) {
    EXPECT_STREQ(model::AttachmentNames(attached).label, label) << attached;
  }
}

// Megabytes are decimal here, so 150 becomes 150,000,000. A negative speed must give 0, since
// converting it to the unsigned result would make it a huge number.
TEST(FormatsTest, LinkSpeedBytesPerSecond) {
  const std::pair<int32_t, uint64_t> cases[] = {
      {150, 150000000}, {300, 300000000}, {600, 600000000}, {0, 0}, {-300, 0},
  };
  for (const auto& [megabytes, bytes] : cases) {
    EXPECT_EQ(model::LinkSpeedBytesPerSecond(megabytes), bytes) << megabytes;
  }
}

TEST(FormatsTest, DeviceTexts) {
  EXPECT_EQ(model::SpeedText(300), "300 MB/s");
  EXPECT_EQ(model::SpeedText(150), "150 MB/s");
  // The low half of the register is the vendor and the high half the device, so 0x37261095 reads
  // as vendor 1095, device 3726. Both are padded to four lowercase digits, as 00b0 shows.
  EXPECT_EQ(model::PmVendorText(0x37261095), "PM:Ven 1095, Dev 3726");
  EXPECT_EQ(model::PmVendorText(0x000A00B0), "PM:Ven 00b0, Dev 000a");
  EXPECT_EQ(model::QueueDepthItemText(31), "31");
}

TEST(FormatsTest, ModelStopsAtNulOrFieldEnd) {
  char model[driver::kModelLength];
  // Fills the whole field and leaves no terminator, so the read has to stop at kModelLength by
  // itself.
  std::memset(model, 'M', sizeof(model));
  EXPECT_EQ(driver::BoundedName(model), std::string(driver::kModelLength, 'M'));
  const char shortModel[] = "DISK 1";
  // sizeof counts the terminating NUL, so 7 bytes are copied. Any M left behind it must not show
  // up in the name.
  std::memcpy(model, shortModel, sizeof(shortModel));
  EXPECT_EQ(driver::BoundedName(model), "DISK 1");
}

// Only spaces count as blanks: a trailing tab stays, and text made of spaces alone becomes empty.
TEST(FormatsTest, TrimEndDropsTrailingBlanksOnly) {
  EXPECT_EQ(model::TrimEnd("SIMDISK 500GB   "), "SIMDISK 500GB");
  EXPECT_EQ(model::TrimEnd("  lead"), "  lead");
  EXPECT_EQ(model::TrimEnd("tab\t"), "tab\t");
  EXPECT_EQ(model::TrimEnd("   "), "");
}

// A flag counts only when it is exactly 1, so 2 and 7 add nothing. "Normal" closes the list in
// every case.
TEST(FormatsTest, SupportedModesText) {
  struct Case {
    uint8_t ncq, tcq;
    const char* expected;
  };
  const Case cases[] = {
      {1, 1, "NCQ, TCQ, Normal"}, {1, 0, "NCQ, Normal"}, {0, 1, "TCQ, Normal"},
      {0, 0, "Normal"},           {2, 7, "Normal"},      {1, 2, "NCQ, Normal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model::SupportedModesText(c.ncq, c.tcq), c.expected)
        << "ncq " << int{c.ncq} << " tcq " << int{c.tcq};
  }
}

TEST(FormatsTest, ChannelConfigTables) {
  // Queuing and switching are read from the same register but decided separately: 0x10200 has TCQ
  // queuing together with FBS. Without the FBS bit, NCQ gives "Queued CBS", whereas TCQ alone
  // stays at "Command BS".
  struct Case {
    uint32_t config;
    bool queued;
    const char* queuing;
    const char* switching;
  };
  // The last value is the complement of 0x10220, so it sets every bit except the three that the
  // other rows use.
  const Case cases[] = {
      {0x00000, false, "Normal Queuing", "Command BS"},
      {0x00020, true, "NCQ Queuing", "Queued CBS"},
      {0x00200, true, "TCQ Queuing", "Command BS"},
      {0x00220, true, "NCQ Queuing", "Queued CBS"},  // NCQ wins over TCQ.
      {0x10020, true, "NCQ Queuing", "FBS"},         // FBS wins over NCQ.
      {0x10200, true, "TCQ Queuing", "FBS"},
      {0xFFFEFDDF, false, "Normal Queuing", "Command BS"},  // Other bits are not looked at.
  };
  for (const Case& c : cases) {
    const model::QueuingMode mode = model::QueuingModeFromConfig(c.config);
    EXPECT_EQ(model::Queued(mode), c.queued) << std::hex << c.config;
    EXPECT_STREQ(model::QueuingModeText(mode), c.queuing) << std::hex << c.config;
    EXPECT_STREQ(model::SwitchingNames(model::SwitchingFromConfig(c.config)).display, c.switching)
        << std::hex << c.config;
  }
}

TEST(FormatsTest, WhichChannelsCanSwitchQueuing) {
  // Native command queuing is switchable only on the second family; queued DMA
  // on both. The switching column belongs to second-family port multipliers.
  const struct {
    uint8_t ncq;
    uint8_t tcq;
    driver::ChipFamily family;
    bool switchable;
  } devices[] = {
      {1, 0, driver::FirstGeneration, false},  {1, 0, driver::SecondGeneration, true},
      {0, 1, driver::FirstGeneration, true},   {0, 1, driver::SecondGeneration, true},
      {0, 0, driver::SecondGeneration, false}, {1, 1, driver::FirstGeneration, true},
  };
  for (const auto& c : devices) {
    driver::PortInfo entry{};
    entry.ncq = c.ncq;
    entry.tcq = c.tcq;
    // The flags are uint8_t, which a stream would print as characters; int{} makes the failure
    // message show numbers.
    EXPECT_EQ(model::DirectDeviceQueuingSwitchable(entry, c.family), c.switchable)
        << int{c.ncq} << int{c.tcq} << c.family;
  }
  // The column needs both conditions at once, so each of the two refusals below changes just one
  // of them.
  EXPECT_TRUE(model::ShowsSwitchingMode(driver::SecondGeneration, driver::AttachPortMultiplier));
  EXPECT_FALSE(model::ShowsSwitchingMode(driver::FirstGeneration, driver::AttachPortMultiplier));
  EXPECT_FALSE(model::ShowsSwitchingMode(driver::SecondGeneration, driver::AttachDevice));
}

// Reserved and unknown values carry their raw number in the text, so 2 and 7 remain
// distinguishable on screen.
TEST(FormatsTest, AttachmentText) {
  const struct {
    int32_t attached;
    const char* text;
  } cases[] = {{driver::AttachNone, "nothing attached"},
               {driver::AttachDevice, "Direct"},
               {driver::AttachReserved, "reserved (2)"},
               {driver::AttachPortMultiplier, "Port Multiplier"},
               {7, "unknown (7)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(model::AttachmentText(c.attached), c.text) << c.attached;
  }
}

// Depths 1 to 31 map to depth minus one, so 31 is index 30. Outside that range the result is -1,
// as 32 and -5 show, and not a plain subtraction, which would give 31 and -6.
TEST(FormatsTest, QueueDepthIndex) {
  const struct {
    int32_t depth;
    int index;
  } cases[] = {{1, 0}, {31, 30}, {8, 7}, {0, -1}, {32, -1}, {-5, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(model::QueueDepthIndex(c.depth), c.index) << c.depth;
  }
}

}  // namespace
