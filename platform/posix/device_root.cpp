#include "platform/posix/device_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace devroot {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A folder that only this user can change: a real directory (a symbolic link
// could be repointed by whoever owns it), owned by the effective user, and
// not writable by group or others.
bool CheckPrivateDir(const std::string& path, std::string* error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    SetError(error, "cannot inspect " + path + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    SetError(error, path + " is not a directory");
    return false;
  }
  if (info.st_uid != geteuid()) {
    SetError(error, path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    SetError(error, path + " is writable by other users");
    return false;
  }
  return true;
}

// Creates path with mode 0700 when missing; an existing entry is left for
// CheckPrivateDir to judge.
bool MakeDir(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  SetError(error, "cannot create " + path + ": " + std::strerror(errno));
  return false;
}

// Creates the missing parents of an absolute path, leaving the existing ones
// as they are.
bool MakeParents(const std::string& path, std::string* error) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!MakeDir(path.substr(0, slash), error)) return false;
  }
  return true;
}

bool IsInside(const std::string& root, std::string_view path) {
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

std::string ResolveRoot() {
  const char* explicitRoot = std::getenv("VELKOR_DEVICE_ROOT");
  if (explicitRoot != nullptr && explicitRoot[0] != '\0') {
    return StripTrailingSlashes(explicitRoot);
  }
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    return StripTrailingSlashes(runtimeDir) + "/velkor";
  }
  return "/tmp/velkor-" + std::to_string(geteuid());
}

bool PrepareRoot(const std::string& root, std::string* error) {
  if (root.empty() || root[0] != '/') {
    SetError(error, "device root \"" + root + "\" is not an absolute path");
    return false;
  }
  if (root.find('\0') != std::string::npos) {
    SetError(error, "device root contains a NUL byte");
    return false;
  }
  const std::string dosDevices = root + "/" + kDosDevicesDir;
  // Every device call comes through here, so the usual case (both folders
  // already there) costs one lstat each.
  struct stat info {};
  if (lstat(root.c_str(), &info) != 0 && (!MakeParents(root, error) || !MakeDir(root, error))) {
    return false;
  }
  if (!CheckPrivateDir(root, error)) return false;
  if (lstat(dosDevices.c_str(), &info) != 0 && !MakeDir(dosDevices, error)) return false;
  return CheckPrivateDir(dosDevices, error);
}

bool PrepareSocketDir(const std::string& root, const std::string& socketPath, std::string* error) {
  std::string ntPath;
  if (!SocketPathToNtPath(root, socketPath, ntPath)) {
    SetError(error, "socket path " + socketPath + " is not a valid name under " + root);
    return false;
  }
  for (size_t slash = socketPath.find('/', root.size() + 1); slash != std::string::npos;
       slash = socketPath.find('/', slash + 1)) {
    const std::string dir = socketPath.substr(0, slash);
    if (!MakeDir(dir, error) || !CheckPrivateDir(dir, error)) return false;
  }
  return true;
}

bool ValidComponent(std::string_view component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('/') == std::string_view::npos &&
         component.find('\0') == std::string_view::npos;
}

bool NtPathToSocketPath(const std::string& root, std::string_view ntPath, std::string& out) {
  if (ntPath.empty() || ntPath[0] != '\\') return false;
  std::string path = root;
  std::string_view rest = ntPath.substr(1);
  while (true) {
    const size_t sep = rest.find('\\');
    const std::string_view component = rest.substr(0, sep);
    if (!ValidComponent(component)) return false;
    path += '/';
    path.append(component);
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + 1);
  }
  out = std::move(path);
  return true;
}

bool SocketPathToNtPath(const std::string& root, std::string_view socketPath, std::string& out) {
  if (!IsInside(root, socketPath)) return false;
  std::string ntPath;
  std::string_view rest = socketPath.substr(root.size() + 1);
  while (true) {
    const size_t sep = rest.find('/');
    const std::string_view component = rest.substr(0, sep);
    // A backslash would turn into a separator on the way back.
    if (!ValidComponent(component) || component.find('\\') != std::string_view::npos) {
      return false;
    }
    ntPath += '\\';
    ntPath.append(component);
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + 1);
  }
  out = std::move(ntPath);
  return true;
}

bool DosLinkPath(const std::string& root, std::string_view dosName, std::string& out) {
  if (!ValidComponent(dosName)) return false;
  std::string path = root;
  path += '/';
  path += kDosDevicesDir;
  path += '/';
  path.append(dosName);
  out = std::move(path);
  return true;
}

}  // namespace devroot
