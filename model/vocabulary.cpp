/*
 * Finds the names of a value by a linear search of its table. The lookups never fail: a value
 * without a row gets fallback names, and the returned reference stays valid because the tables
 * have static storage.
 */
#include "model/vocabulary.h"

namespace model {

namespace {

template <typename Value, size_t N>
const NamedValue<Value>* Find(const NamedValue<Value> (&table)[N], Value value) {
  for (const NamedValue<Value>& row : table) {
    if (row.value == value) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

const Names& FamilyNames(driver::ChipFamily family) {
  const auto* row = Find(kFamilyNames, family);
  // The fallback is row 0, so FirstGeneration must stay first in the table.
  return row != nullptr ? row->names : kFamilyNames[0].names;
}

const Names& BusModeNames(driver::BusMode mode) {
  const auto* row = Find(kBusModeNames, mode);
  return row != nullptr ? row->names : kBusModeNames[0].names;
}

const Names& AttachmentNames(int32_t attached) {
  const auto* row = Find(kAttachmentNames, attached);
  // Row 0 would claim that nothing is attached, hence separate fallback names.
  return row != nullptr ? row->names : kUnknownAttachmentNames;
}

const Names& SwitchingNames(SwitchingMode mode) {
  const auto* row = Find(kSwitchingNames, mode);
  return row != nullptr ? row->names : kSwitchingNames[0].names;
}

}  // namespace model
