// Fuzzes the emulated driver's request handling: a run is a sequence of
// requests, each either framed with a valid header around fuzzed payload bytes
// or passed raw. Whatever arrives, a reply never exceeds the caller's room,
// carries data only on success, and touches no memory outside its buffers.
//
// One request in the input: selector, adapter, clock step (x10 ms), payload
// length (16-bit little-endian), payload bytes.
//   selector bits 1..0: control code CTL_REGISTER, CTL_COMMAND, CTL_ADAPTER or
//                       an unknown one
//   bit 2: raw (the payload is the whole request)
//   bit 3: the header names a length other than the payload's
//   bit 4: the caller's room is one byte short
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/records.h"
#include "driver/wire.h"
#include "sim/emulator.h"
#include "tests/sim/fuzz_emulator.h"
#include "tests/sim/sim_test_support.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  __builtin_trap();
  (void)what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simtest::FuzzEmulator driver;
  const simtest::ResetAfterInput reset{driver};
  sim::ManualClock& clock = *driver.clock;
  sim::Emulator& emulator = driver.emulator;
  size_t at = 0;
  while (size - at >= 5) {
    const uint8_t selector = data[at];
    const int adapter = data[at + 1] % 10;
    clock.Advance(static_cast<uint64_t>(data[at + 2]) * 10);
    size_t length = driver::wire::LoadLe16(data + at + 3);
    at += 5;
    if (length > size - at) length = size - at;
    const uint8_t* payload = data + at;
    at += length;

    // The request lives in a buffer of its exact size, so any read past it
    // is caught.
    const bool raw = (selector & 4) != 0;
    const size_t requestSize = raw ? length : driver::wire::kHeaderLength + length;
    auto* exact = static_cast<uint8_t*>(std::malloc(requestSize == 0 ? 1 : requestSize));
    uint32_t outSize = 0;
    if (raw) {
      if (length > 0) std::memcpy(exact, payload, length);
      outSize = static_cast<uint32_t>(length) + (selector >> 5) * 64;
    } else {
      // One header for each control code, made once; the length is set here.
      static const auto kHeaders = [] {
        const uint32_t codes[] = {driver::CTL_REGISTER, driver::CTL_COMMAND, driver::CTL_ADAPTER,
                                  0xFACE0003};
        std::array<std::array<uint8_t, driver::wire::kHeaderLength>, 4> headers{};
        for (size_t i = 0; i < headers.size(); ++i)
          simtest::PutHeader(headers[i].data(), codes[i], 0);
        return headers;
      }();
      std::memcpy(exact, kHeaders[selector & 3].data(), driver::wire::kHeaderLength);
      if (length > 0) std::memcpy(exact + driver::wire::kHeaderLength, payload, length);
      const uint32_t named = (selector & 8) != 0
                                 ? static_cast<uint32_t>(length) + (selector >> 5) - 4
                                 : static_cast<uint32_t>(length);
      reinterpret_cast<driver::wire::SrbIoControl*>(exact)->length.Set(named);
      outSize = static_cast<uint32_t>(requestSize) - ((selector & 16) != 0 ? 1 : 0);
    }
    const sim::Reply reply =
        emulator.Handle(adapter, driver::wire::kIoctlScsiMiniport, exact, requestSize, outSize);
    if (reply.data.size() > outSize) Broken("reply larger than the caller's room");
    if (reply.status != 0 && !reply.data.empty()) Broken("data on a failure");
    if (reply.status == 0) {
      if (reply.closeConnection) Broken("success and hang-up at once");
      if (reply.data.size() < driver::wire::kHeaderLength + 4) Broken("reply without a sub-code");
      if (std::memcmp(reply.data.data(), exact, driver::wire::kHeaderLength) != 0) {
        Broken("header changed");
      }
    }
    std::free(exact);
  }
  return 0;
}
