// The textfile mode: the same text written into a folder that a collector
// reads, replaced whole so that a reader never sees half a file.
#pragma once

#include <string>

namespace exporter {

constexpr const char* kTextfileName = "velkor.prom";

// Writes text to dir/velkor.prom through a temporary file in dir (whose name
// does not end in .prom, so no collector reads it) and a rename. Returns an
// empty string, or what failed.
std::string WriteTextfile(const std::string& dir, const std::string& text);

}  // namespace exporter
