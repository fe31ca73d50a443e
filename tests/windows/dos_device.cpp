// dos-device.exe: reads back DOS device names as Windows reports them.
//
//   dos-device query NAME          prints each definition of NAME, the current
//                                  one first, one per line; status 1 when
//                                  NAME is not defined
//   dos-device define NAME TARGET  defines NAME (a raw target path) and reads
//                                  it back; status 3 when the definition
//                                  succeeds but cannot be read back, as with
//                                  Wine 8's faulty DefineDosDevice
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int Query(const char* name) {
  std::vector<char> targets(65536);
  const DWORD stored = QueryDosDeviceA(name, targets.data(), static_cast<DWORD>(targets.size()));
  if (stored == 0) {
    static_cast<void>(std::fprintf(stderr, "dos-device: %s: error %lu\n", name, GetLastError()));
    return 1;
  }
  const char* end = targets.data() + stored;
  for (const char* target = targets.data(); target < end && *target != '\0';
       target += std::strlen(target) + 1) {
    static_cast<void>(std::printf("%s\n", target));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "query") == 0) {
    return Query(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "define") == 0) {
    if (DefineDosDeviceA(DDD_RAW_TARGET_PATH, argv[2], argv[3]) == 0) {
      static_cast<void>(
          std::fprintf(stderr, "dos-device: defining %s: error %lu\n", argv[2], GetLastError()));
      return 1;
    }
    return Query(argv[2]) == 0 ? 0 : 3;
  }
  static_cast<void>(
      std::fputs("usage: dos-device query NAME | dos-device define NAME TARGET\n", stderr));
  return 2;
}
