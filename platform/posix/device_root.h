// The device root: the private directory that stands in for the Windows
// object namespace. The tool's device calls and the emulated driver both go
// through these functions, so the naming and access rules live in one place.
//
//   NT path   \Device\SCSI\Velkor1  <->  socket  <root>/Device/SCSI/Velkor1
//   DOS name  Velkor1               <->  link    <root>/DosDevices/Velkor1
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Folder under the root that holds the DOS device links.
inline constexpr const char* kDosDevicesDir = "DosDevices";

// $VELKOR_DEVICE_ROOT when set and non-empty (returned as given, so that
// PrepareRoot can refuse a relative one with a clear error); else
// $XDG_RUNTIME_DIR/velkor when XDG_RUNTIME_DIR is an absolute path; else
// /tmp/velkor-<uid>. Trailing slashes are dropped.
std::string ResolveRoot();

// Creates root and root/DosDevices with mode 0700 when missing (never the
// folders above root: a root whose parent is missing is refused), then checks
// both: each must be a real directory (not a symbolic
// link) owned by the effective user and writable by nobody else. On refusal
// returns false and, when error is non-null, says why.
bool PrepareRoot(const std::string& root, std::string* error);

// Creates the folders between root and a socket path inside it (for example
// root/Device/SCSI for root/Device/SCSI/Velkor1) with mode 0700 and checks
// each as PrepareRoot checks the root. Call PrepareRoot(root) first. Fails
// for a socket path outside root or with an invalid component.
bool PrepareSocketDir(const std::string& root, const std::string& socketPath, std::string* error);

// Why no driver can be reached through root, as one line for a user who
// found no adapters ("no adapter driver at /path: no such folder"). Only
// inspects; creates nothing.
std::string DiagnoseRoot(const std::string& root);

// A path component: non-empty, not "." or "..", no '/' and no NUL byte.
bool ValidComponent(std::string_view component);

// "\Device\SCSI\Velkor1" -> "<root>/Device/SCSI/Velkor1". The NT path must
// start with '\' and every component between backslashes must be valid.
// Leaves out untouched on failure.
bool NtPathToSocketPath(const std::string& root, std::string_view ntPath, std::string& out);

// The inverse: "<root>/Device/SCSI/Velkor1" -> "\Device\SCSI\Velkor1". Fails
// (out untouched) for a path outside root or with an invalid component.
bool SocketPathToNtPath(const std::string& root, std::string_view socketPath, std::string& out);

// "<root>/DosDevices/<name>" for a valid DOS device name. Leaves out
// untouched on failure.
bool DosLinkPath(const std::string& root, std::string_view dosName, std::string& out);

}  // namespace platform
