// An in-process fake of the four Win32 device calls (and QueryDosDeviceA) that
// the transport makes. Test executables link it in place of the platform's
// stand-in. It plays the adapter driver from a script: a queue of expected
// requests with canned replies, consumed in order. Anything unexpected is
// recorded as a problem and fails the call, so a test checks Problems() and
// Remaining() at its end.
//
// Opening "\\.\VelkorN" follows the DOS link "VelkorN" to its current target
// and succeeds when that target is the device object of a present adapter
// (AddAdapter). Links behave as on Windows: every DefineDosDeviceA pushes one
// more definition onto the name's stack.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// One request the test expects, and how the fake driver answers it.
struct Exchange {
  uint32_t adapter = 0;      // The adapter whose control device carries it.
  uint32_t controlCode = 0;  // Header ControlCode.
  uint32_t length = 0;       // Header Length (payload bytes).
  // When not empty, the payload must begin with exactly these bytes.
  std::vector<uint8_t> expectPayload;
  bool fail = false;         // DeviceIoControl fails (the driver rejects the request).
  uint32_t failStatus = 31;  // Its last error; 31: the device is not functioning.
  // Written over the payload from replyOffset on success.
  std::vector<uint8_t> reply;
  uint32_t replyOffset = 0;
};

// One DeviceIoControl call as the fake saw it.
struct SentRequest {
  uint32_t adapter = 0;
  uint32_t ioControlCode = 0;
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  bool sameBuffer = false;      // Input and output were the same buffer.
  std::vector<uint8_t> buffer;  // Header and payload as sent (inSize bytes).
};

// Answers a request that no queued Exchange covers: return false to fail it.
// payload holds length bytes and is overwritten in place with the reply.
using Handler =
    std::function<bool(uint32_t adapter, uint32_t controlCode, uint8_t* payload, uint32_t length)>;

class FakeDevice {
 public:
  // The instance behind the device calls.
  static FakeDevice& Get();

  // Forgets adapters, links, expectations, records and problems.
  void Reset();

  // Adapter n's device object exists. With linked, its DOS link is already
  // defined, as a probe during discovery leaves it.
  void AddAdapter(uint32_t n, bool linked = true);
  void RemoveAdapter(uint32_t n);
  // Pushes a definition of a DOS name, as DefineDosDeviceA would.
  void SetDosLink(const std::string& name, const std::string& target);
  void SetDefineFails(bool fails) { m_defineFails = fails; }

  // Queues an expected request; returns it for further setting.
  Exchange& Expect(const Exchange& exchange);
  Exchange& Expect(uint32_t adapter, uint32_t controlCode, uint32_t length);
  void SetHandler(Handler handler) { m_handler = std::move(handler); }

  size_t Remaining() const { return m_expected.size() - m_nextExpected; }
  const std::vector<std::string>& Problems() const { return m_problems; }
  const std::vector<SentRequest>& Sent() const { return m_sent; }
  // Device paths passed to CreateFileA, successful or not, in order.
  const std::vector<std::string>& Opened() const { return m_opened; }
  int OpenHandles() const { return static_cast<int>(m_handles.size()); }
  int DefineCount() const { return m_defineCount; }
  // Definitions of a DOS name, the current one first.
  std::vector<std::string> DosLink(const std::string& name) const;

  // Entry points of the device calls (called by the seam functions).
  int Define(uint32_t flags, const char* name, const char* target);
  uint32_t Query(const char* name, char* targetPath, uint32_t maxChars);
  void* Open(const char* path, uint32_t access, uint32_t share, const void* security,
             uint32_t disposition, uint32_t flags, const void* templateFile);
  int Control(void* handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
              uint32_t* bytesReturned, const void* overlapped);
  int Close(void* handle);

 private:
  void Problem(const std::string& text) { m_problems.push_back(text); }

  std::vector<bool> m_present = std::vector<bool>(9, false);
  std::map<std::string, std::vector<std::string>> m_links;  // Current target last.
  bool m_defineFails = false;
  int m_defineCount = 0;
  std::vector<Exchange> m_expected;
  size_t m_nextExpected = 0;
  Handler m_handler;
  std::vector<std::string> m_problems;
  std::vector<SentRequest> m_sent;
  std::vector<std::string> m_opened;
  std::map<uintptr_t, uint32_t> m_handles;  // Open handle -> adapter.
  uintptr_t m_nextHandle = 0x100;
};

// Names of adapter n's objects.
std::string NtDevicePath(uint32_t n);
std::string Win32DevicePath(uint32_t n);
std::string LinkName(uint32_t n);

// Little-endian byte building for payloads and replies.
void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t offset);
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

// Common exchanges.
// SUB_READ_REGISTER of offset on adapter n answering value (or failing).
Exchange RegisterRead(uint32_t n, uint32_t offset, uint32_t value, bool fail = false);
// SUB_ATA_COMMAND READ PORT MULTIPLIER of register reg of port on channel c,
// answering value in the result registers (or failing).
Exchange PmRegisterRead(uint32_t n, uint32_t c, uint32_t port, uint32_t reg, uint32_t value,
                        bool fail = false);
// SUB_ATA_COMMAND IDENTIFY DEVICE on channel c, port, answering the 512 bytes
// of identify data (or failing).
Exchange Identify(uint32_t n, uint32_t c, uint32_t port, const std::vector<uint8_t>& data,
                  bool fail = false);
// 512 bytes of IDENTIFY data with the given model (as a device sends it: two
// characters a word, the first in the high byte) and words set.
std::vector<uint8_t> IdentifyData(const std::string& model,
                                  std::initializer_list<std::pair<int, uint16_t>> words = {});

}  // namespace fake
