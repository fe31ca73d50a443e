// The names of each enum: every value has each of its names, no two values
// share one, and a value finds its own row.
#include "model/vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Empty names are allowed only where a value says nothing to show.
template <typename Value, size_t N>
void ExpectNamedOnce(const model::NamedValue<Value> (&table)[N], Value silent,
                     const model::Names& (*lookUp)(Value)) {
  std::set<std::string> displays;
  std::set<std::string> jsons;
  std::set<std::string> labels;
  for (const model::NamedValue<Value>& row : table) {
    const model::Names& names = row.names;
    ASSERT_NE(names.display, nullptr);
    ASSERT_NE(names.json, nullptr);
    ASSERT_NE(names.label, nullptr);
    EXPECT_NE(std::string(names.json), "") << static_cast<int>(row.value);
    if (row.value != silent) {
      EXPECT_NE(std::string(names.display), "") << static_cast<int>(row.value);
      EXPECT_NE(std::string(names.label), "") << static_cast<int>(row.value);
    }
    EXPECT_TRUE(displays.insert(names.display).second) << names.display;
    EXPECT_TRUE(jsons.insert(names.json).second) << names.json;
    EXPECT_TRUE(labels.insert(names.label).second) << names.label;
    // The value finds its own row back, not one that happens to come first.
    EXPECT_EQ(&lookUp(row.value), &row.names) << static_cast<int>(row.value);
  }
}

const model::Names& Family(driver::ChipFamily value) { return model::FamilyNames(value); }
const model::Names& BusMode(driver::BusMode value) { return model::BusModeNames(value); }
const model::Names& Attachment(int32_t value) { return model::AttachmentNames(value); }
const model::Names& Switching(model::SwitchingMode value) { return model::SwitchingNames(value); }

TEST(VocabularyTest, EveryValueIsNamedOnceInEachVocabulary) {
  ExpectNamedOnce(model::kFamilyNames, static_cast<driver::ChipFamily>(-1), Family);
  ExpectNamedOnce(model::kBusModeNames, driver::BusNotDecoded, BusMode);
  ExpectNamedOnce(model::kAttachmentNames, -1, Attachment);
  ExpectNamedOnce(model::kSwitchingNames, static_cast<model::SwitchingMode>(-1), Switching);
}

template <typename Value, size_t N>
bool HasRow(const model::NamedValue<Value> (&table)[N], Value value) {
  for (const model::NamedValue<Value>& row : table) {
    if (row.value == value) {
      return true;
    }
  }
  return false;
}

// Every value the driver enumerates has a row of its own; anything else
// falls back to the names of a value that says nothing more.
TEST(VocabularyTest, EnumeratorsHaveRowsAndOtherValuesFallBack) {
  for (const driver::ChipFamily family : {driver::FirstGeneration, driver::SecondGeneration}) {
    EXPECT_TRUE(HasRow(model::kFamilyNames, family)) << family;
  }
  for (const driver::BusMode mode :
       {driver::BusNotDecoded, driver::ConventionalPci, driver::PciX, driver::PciExpress}) {
    EXPECT_TRUE(HasRow(model::kBusModeNames, mode)) << static_cast<int>(mode);
  }
  for (const int32_t attached : {driver::AttachNone, driver::AttachDevice, driver::AttachReserved,
                                 driver::AttachPortMultiplier}) {
    EXPECT_TRUE(HasRow(model::kAttachmentNames, attached)) << attached;
  }
  for (const model::SwitchingMode mode :
       {model::SwitchingMode::CommandBased, model::SwitchingMode::QueuedCommandBased,
        model::SwitchingMode::FisBased}) {
    EXPECT_TRUE(HasRow(model::kSwitchingNames, mode)) << static_cast<int>(mode);
  }

  EXPECT_STREQ(model::FamilyNames(static_cast<driver::ChipFamily>(5)).json, "FirstGeneration");
  EXPECT_STREQ(model::BusModeNames(static_cast<driver::BusMode>(9)).json, "NotDecoded");
  EXPECT_STREQ(model::BusModeNames(static_cast<driver::BusMode>(9)).label, "");
  for (const int32_t word : {7, -1}) {
    const model::Names& names = model::AttachmentNames(word);
    EXPECT_STREQ(names.display, "unknown") << word;
    EXPECT_STREQ(names.json, "unknown") << word;
    // A query cannot tell a word nothing names from the reserved one.
    EXPECT_STREQ(names.label, "reserved") << word;
  }
}

}  // namespace
