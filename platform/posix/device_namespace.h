// Why no adapter driver can be reached, for a user who finds no adapters.
// Each platform says what it can: here the device root and what is wrong
// with it.
#pragma once

#include <string>

// One line such as "no adapter driver at /path: no such folder", or empty
// when the device root looks as a driver would serve it.
std::string DeviceNamespaceProblem();
