// What the "Debug Msgs" page shows for a block of debug masks: the counts,
// clamped once to the block's slots, the names, the mask each module choice
// shows and the flag boxes. The window and velkorctl both read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/records.h"

namespace model {

constexpr const char* kAllModulesText = "All Modules";
constexpr const char* kNoDebugMessagesText = "No Debug Messages";

struct DebugView {
  // The block has room for ten names and masks; the request layer clamps the
  // counts when it decodes a reply, and the view never trusts more either.
  int flagCount = 0;
  int moduleCount = 0;
  std::vector<std::string> flagNames;    // Bytes as the driver wrote them.
  std::vector<std::string> moduleNames;  // Bytes as the driver wrote them.
  std::vector<uint32_t> moduleMasks;

  // False when the driver reports no flags or no modules.
  bool HasDebugMessages() const;
  // Every module's mask together: what "All Modules" shows.
  uint32_t UnionMask() const;
  // Whether choice is an entry of the module chooser: 0 is "All Modules",
  // module j is j + 1.
  bool IsModuleChoice(int choice) const;
  // The mask the flag boxes show for a chooser entry (see IsModuleChoice).
  uint32_t ShownMask(int choice) const;
  // The bits the flag boxes stand for.
  uint32_t FlagBits() const;
  // Whether flag box i is checked for mask.
  static bool FlagOn(uint32_t mask, int flag);
};

DebugView DeriveDebugView(const driver::DebugMaskBlock& block);

}  // namespace model
