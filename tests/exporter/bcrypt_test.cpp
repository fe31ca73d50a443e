// The project's own bcrypt (the Windows build's password checks): known
// hashes of every variant, the 72-byte and 512-byte limits, bytes above 0x7f
// and settings it must refuse; on Linux also against libxcrypt itself, over
// passwords and salts drawn at random.
#include "exporter/bcrypt.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

constexpr char kSalt[] = "/OK.fbVrR/bpIqNJ5ianF.";

TEST(BcryptTest, KnownHashes) {
  const std::string a72(72, 'a');
  const struct {
    std::string password;
    const char* hash;
  } kCases[] = {
      {"U*U", "$2b$04$/OK.fbVrR/bpIqNJ5ianF.yg92IimqtRvWXY77Z3zUi.N8IwzphZO"},
      {"", "$2b$04$/OK.fbVrR/bpIqNJ5ianF.wdBKudyyroECOpLvv3jdJuqJkVNc7se"},
      {"s3cret", "$2b$10$/OK.fbVrR/bpIqNJ5ianF.CIaucCd2.5aORTAf33ndg/XiKIGmQK."},
      // Only the first 72 bytes count, in every variant.
      {a72, "$2b$04$/OK.fbVrR/bpIqNJ5ianF.dWnlio9BRPS8MKPFcyrsOTh0M4LfeI6"},
      {a72 + "a", "$2b$04$/OK.fbVrR/bpIqNJ5ianF.dWnlio9BRPS8MKPFcyrsOTh0M4LfeI6"},
      {a72 + "b", "$2a$04$/OK.fbVrR/bpIqNJ5ianF.dWnlio9BRPS8MKPFcyrsOTh0M4LfeI6"},
      {std::string(511, 'a'), "$2y$04$/OK.fbVrR/bpIqNJ5ianF.dWnlio9BRPS8MKPFcyrsOTh0M4LfeI6"},
      // Bytes above 0x7f: $2x$ keeps the old sign-extension fault, $2a$
      // marks the one password shape on which both forms agree.
      {"\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
      {"\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
      {"\xa3", "$2x$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.nqd1wy.pTMdcvrRWxyiGL2eMz.2a85."},
      {"\xff\xff\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      {"\xff\xa3"
       "34\xff\xff\xff\xa3"
       "345",
       "$2a$05$/OK.fbVrR/bpIqNJ5ianF.ZC1JEJ8Z4gPfpe1JOr/oyPXTWl9EFd."},
      {"\xff\xa3"
       "34\xff\xff\xff\xa3"
       "345",
       "$2b$05$/OK.fbVrR/bpIqNJ5ianF.o./n25XVfn6oAPaUvHe.Csk4zRfsYPi"},
      // A password is read up to its first NUL, as crypt(3) reads it.
      {std::string("U*U\0tail", 8), "$2b$04$/OK.fbVrR/bpIqNJ5ianF.yg92IimqtRvWXY77Z3zUi.N8IwzphZO"},
  };
  for (const auto& c : kCases) {
    const std::string hash = c.hash;
    EXPECT_EQ(exporter::BcryptHash(c.password, hash), hash) << hash;
    // The setting alone (its first 29 characters) gives the same.
    EXPECT_EQ(exporter::BcryptHash(c.password, hash.substr(0, 29)), hash) << hash;
  }
  // A salt's last character carries two bits; the rest are dropped.
  EXPECT_EQ(exporter::BcryptHash("x", "$2b$04$/OK.fbVrR/bpIqNJ5ianF/"),
            "$2b$04$/OK.fbVrR/bpIqNJ5ianF.KUpQYp7ZBbahU.MzInLmn14ZQToFc.a");
}

TEST(BcryptTest, RefusedSettings) {
  const std::string salt = kSalt;
  const struct {
    std::string password;
    std::string setting;
  } kCases[] = {
      {"x", ""},
      {"x", "$2b$04$"},
      {"x", "$2b$04$" + salt.substr(0, 21)},  // A salt too short.
      {"x", "$2b$04$" + salt.substr(0, 21) + "!"},
      {"x", "$2b$04$" + salt.substr(0, 10) + std::string(1, '\0') + salt.substr(11)},
      {"x", "$2c$04$" + salt},
      {"x", "$2$04$" + salt},
      {"x", "$2b$03$" + salt},
      {"x", "$2b$32$" + salt},
      {"x", "$2b$40$" + salt},
      {"x", "$2b$4$" + salt},
      {"x", "$2b$0a$" + salt},
      {"x", "$2b$04" + salt},
      {"x", "$1$saltsalt$"},
      {"x", "$6$saltsalt$"},
      {std::string(512, 'a'), "$2b$04$" + salt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(exporter::BcryptHash(c.password, c.setting), "") << c.setting;
  }
}

std::string Libxcrypt(const std::string& password, const std::string& setting) {
  const auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  return result == nullptr || result[0] == '*' ? std::string() : std::string(result);
}

TEST(BcryptTest, AgreesWithLibxcrypt) {
  static const char kAlphabet[] =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(20261218);  // NOLINT(cert-msc32-c,cert-msc51-cpp): repeatable on purpose.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> sextet(0, 63);
  std::uniform_int_distribution<size_t> length(0, 90);
  const char kVariants[] = {'a', 'b', 'x', 'y'};
  for (int i = 0; i < 48; ++i) {
    std::string password(length(random), ' ');
    for (char& c : password) {
      // Mostly text, sometimes any byte, so that every variant's handling of
      // high bytes is reached.
      c = static_cast<char>(i % 3 == 0 ? byte(random) : 0x20 + byte(random) % 0x5f);
    }
    std::string setting =
        std::string("$2") + kVariants[i % 4] + "$0" + std::to_string(4 + i % 3) + "$";
    for (int j = 0; j < 22; ++j) {
      setting += kAlphabet[sextet(random)];
    }
    const std::string expected = Libxcrypt(password, setting);
    ASSERT_FALSE(expected.empty()) << setting;
    EXPECT_EQ(exporter::BcryptHash(password, setting), expected) << setting;
  }
}

}  // namespace
