#include "platform/posix/device_root.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/device_namespace.h"
#include "platform/posix/effective_uid.h"
#include "platform/posix/errno_text.h"

namespace platform {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Why a folder is not one that only this user can change, or empty when it
// is: it must be a real directory (a symbolic link could be repointed by
// whoever owns it), owned by the effective user, and not writable by group or
// others.
std::string PrivateDirProblem(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (info.st_uid != EffectiveUid()) {
    return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by other users";
  return {};
}

// The folder at path, made with mode 0700 when missing, judged as
// PrivateDirProblem judges it. Every device call comes through here, so an
// existing folder costs one lstat.
bool EnsurePrivateDir(const std::string& path, std::string* error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      SetError(error, "cannot create " + path + ": " + ErrnoText(errno));
      return false;
    }
    // Made now, or by another process a moment ago: judged as found.
    if (lstat(path.c_str(), &info) != 0) {
      SetError(error, "cannot inspect " + path + ": " + ErrnoText(errno));
      return false;
    }
  }
  const std::string problem = PrivateDirProblem(info);
  if (!problem.empty()) {
    SetError(error, path + " " + problem);
    return false;
  }
  return true;
}

bool IsInside(const std::string& root, std::string_view path) {
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

std::string ResolveRoot() {
  // Nothing in the programs sets the environment, so reading it is safe.
  const char* explicitRoot = std::getenv("VELKOR_DEVICE_ROOT");  // NOLINT(concurrency-mt-unsafe)
  if (explicitRoot != nullptr && explicitRoot[0] != '\0') {
    return StripTrailingSlashes(explicitRoot);
  }
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    return StripTrailingSlashes(runtimeDir) + "/velkor";
  }
  return "/tmp/velkor-" + std::to_string(EffectiveUid());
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
  // Only the root's own folder is made: a mistyped root whose parent is
  // missing creates nothing.
  return EnsurePrivateDir(root, error) && EnsurePrivateDir(root + "/" + kDosDevicesDir, error);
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
    if (!EnsurePrivateDir(dir, error)) return false;
  }
  return true;
}

namespace {

// Whether the folder holds at least one socket.
bool HoldsSocket(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  // glibc's readdir is safe while no other thread reads the same stream.
  while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    struct stat info {};
    if (lstat((folder + "/" + entry->d_name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string FolderProblem(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? "no such folder" : ErrnoText(errno);
  }
  if (S_ISLNK(info.st_mode)) return "a symbolic link, not a folder";
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  const std::string problem = PrivateDirProblem(info);
  return problem.empty() ? problem : "refused: it " + problem;
}

}  // namespace

std::string DiagnoseRoot(const std::string& root) {
  const std::string where = "no adapter driver at " + root + ": ";
  if (root.empty() || root[0] != '/' || root.find('\0') != std::string::npos) {
    return where + "the device root must be an absolute path";
  }
  std::string problem = FolderProblem(root);
  if (!problem.empty()) return where + problem;
  const std::string dosDevices = root + "/" + kDosDevicesDir;
  struct stat info {};
  if (lstat(dosDevices.c_str(), &info) == 0) {
    problem = FolderProblem(dosDevices);
    if (!problem.empty()) return where + kDosDevicesDir + " " + problem;
  }
  if (!HoldsSocket(root + "/Device/SCSI")) return where + "no driver serves it (no device sockets)";
  return where + "the driver's sockets do not answer";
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

}  // namespace platform

std::string DeviceNamespaceProblem() { return platform::DiagnoseRoot(platform::ResolveRoot()); }
