// Why no adapter driver can be reached, for a user who finds no adapters.
// Each platform says what it can: here the device root and what is wrong
// with it.
#pragma once

#include <string>

// Taken before the device calls run (they make a missing root's own folder)
// and shown only when no adapter answered: one line such as "no adapter
// driver at /path: no such folder"; empty when the platform cannot tell.
std::string DeviceNamespaceProblem();
