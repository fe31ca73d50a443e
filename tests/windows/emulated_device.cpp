/*
 * Stands in for five kernel32 calls, so that code using a device driver reaches a sim::Emulator in
 * the same process. A raw DOS name is recorded on definition, opening it yields a handle tied to
 * an adapter number, and requests on that handle go to the emulator until it is closed. Calls that
 * concern no recorded name or handle are passed to the real functions. ServeEmulator() sets the
 * emulator; without one, recorded names can still be queried but not opened. One mutex guards all
 * the shared state.
 */
#include "tests/windows/emulated_device.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/device_constants.h"
#include "sim/emulator.h"
#include "tests/windows/emulated_reply.h"

namespace {

constexpr char kDevicePrefix[] = VELKOR_NT_DEVICE_PREFIX;
constexpr char kWin32Prefix[] = R"(\\.\)";

// The state behind all the replaced calls; mutex must be held to read or change the other members.
// The emulator is not owned.
struct DeviceNamespace {
  std::mutex mutex;
  sim::Emulator* emulator = nullptr;
  // Each DOS name's definitions, the current one last, as Windows stacks them.
  std::map<std::string, std::vector<std::string>> dosNames;
  // Open control devices and the adapter each one reaches.
  std::map<HANDLE, int> openDevices;
  size_t opens = 0;
};

DeviceNamespace& Namespace() {
  static DeviceNamespace instance;
  return instance;
}

// DOS device names are not case sensitive.
std::string Folded(const char* name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return folded;
}

// The adapter number of a driver device object path, or -1.
int AdapterOfDevicePath(const std::string& path) {
  // sizeof counts the NUL that ends the literal, so one is taken off.
  const size_t prefixLength = sizeof kDevicePrefix - 1;
  if (path.size() != prefixLength + 1 || path.compare(0, prefixLength, kDevicePrefix) != 0) {
    return -1;
  }
  const char digit = path.back();
  // Device names count from 1 and adapters from 0: a path ending in 1 is adapter 0, one ending in
  // 9 is adapter 8. A 0 or a second digit gives -1.
  return digit >= '1' && digit <= '9' ? digit - '1' : -1;
}

// Looks the real function up by name. Calling it directly would go through the import slot
// replaced below and come back to the emulated function without end.
template <typename Function>
Function Kernel32(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

BOOL WINAPI EmulatedDefineDosDeviceA(DWORD flags, LPCSTR name, LPCSTR target) {
  // The flags must match exactly: with other flags added, such as one that removes a definition,
  // the call goes to Windows and dosNames stays as it is.
  if (flags != DDD_RAW_TARGET_PATH || name == nullptr || target == nullptr) {
    static const auto real = Kernel32<decltype(&DefineDosDeviceA)>("DefineDosDeviceA");
    return real(flags, name, target);
  }
  DeviceNamespace& ns = Namespace();
  std::lock_guard<std::mutex> lock(ns.mutex);
  ns.dosNames[Folded(name)].emplace_back(target);
  return TRUE;
}

// Answers in Windows' own layout: a name defined as X and then as YY gives YY, NUL, X, NUL, NUL,
// and returns 6. A null name, which asks Windows for all names, is passed on.
DWORD WINAPI EmulatedQueryDosDeviceA(LPCSTR name, LPSTR targets, DWORD maxChars) {
  DeviceNamespace& ns = Namespace();
  {
    std::lock_guard<std::mutex> lock(ns.mutex);
    const auto found = name != nullptr ? ns.dosNames.find(Folded(name)) : ns.dosNames.end();
    if (found != ns.dosNames.end()) {
      // The current definition first, then the ones under it; a final NUL
      // ends the list.
      std::string answer;
      for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        answer += *it;
        answer += '\0';
      }
      answer += '\0';
      // The size counts every NUL, and nothing is written when the list does not fit.
      if (targets == nullptr || answer.size() > maxChars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(targets, answer.data(), answer.size());
      return static_cast<DWORD>(answer.size());
    }
  }
  static const auto real = Kernel32<decltype(&QueryDosDeviceA)>("QueryDosDeviceA");
  return real(name, targets, maxChars);
}

HANDLE WINAPI EmulatedCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE templateFile) {
  const size_t prefixLength = sizeof kWin32Prefix - 1;
  if (path != nullptr && std::strncmp(path, kWin32Prefix, prefixLength) == 0) {
    DeviceNamespace& ns = Namespace();
    std::lock_guard<std::mutex> lock(ns.mutex);
    const auto found = ns.dosNames.find(Folded(path + prefixLength));
    if (found != ns.dosNames.end()) {
      // The list is not empty here: EmulatedDefineDosDeviceA adds a target as soon as it makes an
      // entry, and nothing removes one. Only the current definition decides where the name leads.
      const int adapter = AdapterOfDevicePath(found->second.back());
      // A recorded name is not passed on to Windows, which was never told of it; the open fails
      // here instead.
      if (adapter < 0 || ns.emulator == nullptr || !ns.emulator->IsServed(adapter)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      // A real handle of its own, so that every open is told apart and
      // closing it is an ordinary close.
      HANDLE device = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (device == nullptr) {
        return INVALID_HANDLE_VALUE;
      }
      ns.openDevices[device] = adapter;
      // Counts successful opens only; closing a handle does not lower it.
      ++ns.opens;
      return device;
    }
  }
  static const auto real = Kernel32<decltype(&CreateFileA)>("CreateFileA");
  return real(path, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI EmulatedDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                    DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  // Only the lookup is done under the lock. The emulator is called after its release, so a slow
  // request does not hold up other calls; the emulator must therefore outlive the requests still
  // running.
  DeviceNamespace& ns = Namespace();
  int adapter = -1;
  sim::Emulator* emulator = nullptr;
  {
    std::lock_guard<std::mutex> lock(ns.mutex);
    const auto found = ns.openDevices.find(device);
    if (found != ns.openDevices.end()) {
      adapter = found->second;
      emulator = ns.emulator;
    }
  }
  // Not one of the handles opened here, so the request belongs to Windows.
  if (adapter < 0) {
    static const auto real = Kernel32<decltype(&DeviceIoControl)>("DeviceIoControl");
    return real(device, code, in, inSize, out, outSize, returned, overlapped);
  }
  // The handle outlived its adapter: it was opened earlier, but the emulator was taken away or no
  // longer serves that number.
  if (emulator == nullptr || !emulator->IsServed(adapter)) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return FALSE;
  }
  uint32_t size = 0;
  const uint32_t error = DeliverReply(
      emulator->Handle(adapter, code, static_cast<const uint8_t*>(in), inSize, outSize), out,
      outSize, &size);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  if (returned != nullptr) {
    *returned = size;
  }
  return TRUE;
}

BOOL WINAPI EmulatedCloseHandle(HANDLE handle) {
  {
    DeviceNamespace& ns = Namespace();
    std::lock_guard<std::mutex> lock(ns.mutex);
    // Erased before the real close: once closed, the same handle value may be given to an open on
    // another thread, whose new entry would then be lost. For other handles this does nothing.
    ns.openDevices.erase(handle);
  }
  static const auto real = Kernel32<decltype(&CloseHandle)>("CloseHandle");
  return real(handle);
}

}  // namespace

// The import slots the compiler calls these functions through: defined here,
// they take the place of kernel32's in this executable.
extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier)
decltype(&DefineDosDeviceA) velkorDefineDosDeviceA __asm__("__imp_DefineDosDeviceA") =
    &EmulatedDefineDosDeviceA;
decltype(&QueryDosDeviceA) velkorQueryDosDeviceA __asm__("__imp_QueryDosDeviceA") =
    &EmulatedQueryDosDeviceA;
decltype(&CreateFileA) velkorCreateFileA __asm__("__imp_CreateFileA") = &EmulatedCreateFileA;
decltype(&DeviceIoControl) velkorDeviceIoControl __asm__("__imp_DeviceIoControl") =
    &EmulatedDeviceIoControl;
decltype(&CloseHandle) velkorCloseHandle __asm__("__imp_CloseHandle") = &EmulatedCloseHandle;
// NOLINTEND(bugprone-reserved-identifier)
}

namespace wintest {

// Handles already open stay recorded, and their next request goes to the new emulator under the
// same adapter number.
void ServeEmulator(sim::Emulator* emulator) {
  DeviceNamespace& ns = Namespace();
  std::lock_guard<std::mutex> lock(ns.mutex);
  ns.emulator = emulator;
  ns.opens = 0;
}

size_t DeviceOpens() {
  DeviceNamespace& ns = Namespace();
  std::lock_guard<std::mutex> lock(ns.mutex);
  return ns.opens;
}

}  // namespace wintest
