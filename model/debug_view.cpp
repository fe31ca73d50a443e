#include "model/debug_view.h"

#include <algorithm>

#include "driver/names.h"

namespace model {

namespace {

int Clamped(uint32_t count) {
  return static_cast<int>(
      std::min<uint32_t>(count, static_cast<uint32_t>(driver::wire::kDebugSlots)));
}

}  // namespace

bool DebugView::HasDebugMessages() const { return flagCount != 0 && moduleCount != 0; }

uint32_t DebugView::UnionMask() const {
  uint32_t mask = 0;
  for (uint32_t m : moduleMasks) {
    mask |= m;
  }
  return mask;
}

bool DebugView::IsModuleChoice(int choice) const { return choice >= 0 && choice <= moduleCount; }

uint32_t DebugView::ShownMask(int choice) const {
  if (!IsModuleChoice(choice)) {
    return 0;
  }
  return choice == 0 ? UnionMask() : moduleMasks[static_cast<size_t>(choice - 1)];
}

uint32_t DebugView::FlagBits() const {
  return flagCount >= 32 ? 0xFFFFFFFFU : (1U << flagCount) - 1U;
}

bool DebugView::FlagOn(uint32_t mask, int flag) {
  return flag >= 0 && flag < 32 && ((mask >> flag) & 1U) != 0;
}

DebugView DeriveDebugView(const driver::DebugMaskBlock& block) {
  DebugView view;
  view.flagCount = Clamped(block.flagCount);
  view.moduleCount = Clamped(block.moduleCount);
  for (int i = 0; i < view.flagCount; ++i) {
    view.flagNames.emplace_back(driver::BoundedName(block.flagNames[i]));
  }
  for (int m = 0; m < view.moduleCount; ++m) {
    view.moduleNames.emplace_back(driver::BoundedName(block.moduleNames[m]));
    view.moduleMasks.push_back(block.moduleMasks[m]);
  }
  return view;
}

}  // namespace model
