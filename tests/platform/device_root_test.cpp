// Naming and access rules of the device root.
#include "platform/posix/device_root.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/platform/fake_driver.h"

namespace {

// Uses lstat so that a symbolic link would report its own mode, not its target's. The 07777 mask
// keeps the setuid, setgid and sticky bits, so comparing with 0700 also shows that none of those
// is set. A value-returning helper cannot use ASSERT, so a failed lstat is recorded and the caller
// goes on.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(DeviceRootResolve, PrefersTheExplicitRootThenTheRuntimeDirThenTmp) {
  struct Case {
    const char* explicitRoot;
    const char* runtimeDir;
    std::string expected;
  };
  // The effective uid keeps the shared /tmp fallback apart per user: uid 1000 gets
  // /tmp/velkor-1000.
  const std::string tmpRoot = "/tmp/velkor-" + std::to_string(geteuid());
  // Trailing slashes are dropped before anything is appended. A relative runtime folder is passed
  // over for the /tmp name, while a relative explicit root still wins.
  const Case cases[] = {
      {"/srv/devroot", "/run/user/7", "/srv/devroot"},
      {"/srv/devroot//", nullptr, "/srv/devroot"},
      {nullptr, "/run/user/7", "/run/user/7/velkor"},
      {"", "/run/user/7/", "/run/user/7/velkor"},
      {nullptr, "relative/dir", tmpRoot},
      {nullptr, "", tmpRoot},
      {nullptr, nullptr, tmpRoot},
      // Returned as given, so that PrepareRoot can refuse it by name.
      {"relative/root", "/run/user/7", "relative/root"},
  };
  for (const Case& c : cases) {
    // A null pointer has to be swapped for text here, because building a std::string from null is
    // undefined.
    SCOPED_TRACE(std::string(c.explicitRoot ? c.explicitRoot : "(unset)") + ", " +
                 (c.runtimeDir ? c.runtimeDir : "(unset)"));
    // Both variables are set or unset for every case and restored at the end of each pass, so
    // neither the caller's environment nor an earlier case can decide the result.
    ScopedEnv explicitRoot("VELKOR_DEVICE_ROOT", c.explicitRoot);
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(platform::ResolveRoot(), c.expected);
  }
}

TEST(DeviceRootNames, ComponentsThatCouldLeaveTheRootAreInvalid) {
  using namespace std::string_view_literals;
  // Only the exact names "." and ".." are special; more dots, or dots inside a name, are ordinary
  // characters.
  for (std::string_view good : {"Velkor1"sv, "a"sv, "..."sv, ".hidden"sv, "x..y"sv}) {
    EXPECT_TRUE(platform::ValidComponent(good)) << good;
  }
  // The sv suffix matters for "a\0b": it keeps all three characters, where a plain C string would
  // end at the NUL and be tested as the valid name "a".
  for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "/"sv, "a\0b"sv}) {
    EXPECT_FALSE(platform::ValidComponent(bad)) << bad;
  }
}

TEST(DeviceRootNames, NtPathsMapToSocketPathsAndBack) {
  const std::string root = "/r/oot";
  struct Case {
    const char* ntPath;
    const char* socketPath;
  };
  const Case cases[] = {
      {"\\Device\\SCSI\\Velkor1", "/r/oot/Device/SCSI/Velkor1"},
      {"\\Velkor", "/r/oot/Velkor"},
  };
  for (const Case& c : cases) {
    std::string socketPath;
    ASSERT_TRUE(platform::NtPathToSocketPath(root, c.ntPath, socketPath)) << c.ntPath;
    EXPECT_EQ(socketPath, c.socketPath);
    std::string ntPath;
    ASSERT_TRUE(platform::SocketPathToNtPath(root, socketPath, ntPath)) << socketPath;
    EXPECT_EQ(ntPath, c.ntPath);
  }

  // One marker string goes through every refused call below and is compared once at the end, so a
  // conversion that fails must leave its output untouched.
  std::string out = "unchanged";
  for (const char* bad : {"", "\\", "Device\\X", "\\Device\\..\\X", "\\Device\\\\X", "\\Device\\",
                          "\\Device/X", "\\.\\X"}) {
    EXPECT_FALSE(platform::NtPathToSocketPath(root, bad, out)) << bad;
  }
  // "/r/ootx/Device" shares the root's text but is not below it, so a bare prefix match is not
  // enough. A backslash inside a file name is refused because it would read as one more separator
  // in the NT path.
  for (const char* bad : {"/r/oot", "/r/oot/", "/r/ootx/Device", "/r/Device", "/r/oot/../x",
                          "/r/oot//x", "/r/oot/Device/a\\b", "/r/oot/x/"}) {
    EXPECT_FALSE(platform::SocketPathToNtPath(root, bad, out)) << bad;
  }
  EXPECT_FALSE(platform::DosLinkPath(root, "..", out));
  EXPECT_EQ(out, "unchanged");
  ASSERT_TRUE(platform::DosLinkPath(root, "Velkor3", out));
  EXPECT_EQ(out, "/r/oot/DosDevices/Velkor3");
}

class DeviceRootPrepare : public TempRootTest {};

TEST_F(DeviceRootPrepare, CreatesPrivateFoldersWhenMissing) {
  const std::string& root = m_root;
  std::string error;
  ASSERT_TRUE(platform::PrepareRoot(root, &error)) << error;
  EXPECT_EQ(ModeOf(root), 0700u);
  EXPECT_EQ(ModeOf(root + "/DosDevices"), 0700u);
  // A second call accepts what the first made.
  EXPECT_TRUE(platform::PrepareRoot(root, &error)) << error;

  // Makes the folders leading to the socket but not the socket itself, which is left for bind to
  // create.
  ASSERT_TRUE(platform::PrepareSocketDir(root, root + "/Device/SCSI/Velkor1", &error)) << error;
  EXPECT_EQ(ModeOf(root + "/Device"), 0700u);
  EXPECT_EQ(ModeOf(root + "/Device/SCSI"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(root + "/Device/SCSI/Velkor1"));
  EXPECT_FALSE(platform::PrepareSocketDir(root, m_base + "/elsewhere/Velkor1", &error));
  // This path starts with the root's text yet resolves to m_base + "/x", so the check has to look
  // at components as well as the prefix.
  EXPECT_FALSE(platform::PrepareSocketDir(root, root + "/Device/../../x", &error));
}

TEST_F(DeviceRootPrepare, MakesOnlyTheRootsOwnFolder) {
  // A mistyped root creates nothing above it, and nothing in it either.
  const std::string root = m_base + "/missing/parent/root";
  std::string error;
  EXPECT_FALSE(platform::PrepareRoot(root, &error));
  EXPECT_EQ(error, "cannot create " + root + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(m_base + "/missing"));
  EXPECT_EQ(platform::DiagnoseRoot(root), "no adapter driver at " + root + ": no such folder");
  // Checked again because diagnosing must be as free of side effects as the refused PrepareRoot
  // above.
  EXPECT_FALSE(std::filesystem::exists(m_base + "/missing"));
}

TEST_F(DeviceRootPrepare, RefusesRootsOthersCouldChange) {
  struct Case {
    const char* name;
    // The base folder is passed too, for cases that need something beside the root, such as a
    // link's target.
    std::function<void(const std::string& root, const std::string& base)> make;
    const char* errorText;
    const char* diagnosis;  // After "no adapter driver at <root>: ".
  };
  const Case cases[] = {
      {"owned by another user",
       [](const std::string& root, const std::string&) {
         ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
         // Giving a folder to another uid takes privilege, so this case needs a test run that has
         // it, for example as root.
         ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
       },
       "another user", "refused: it belongs to another user (uid 65534)"},
      {"group-writable",
       [](const std::string& root, const std::string&) {
         ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
         // The mode is set by chmod because mkdir filters its mode through the umask: with 022, a
         // requested 0720 would come out as 0700 and the case would test nothing.
         ASSERT_EQ(chmod(root.c_str(), 0720), 0);
       },
       "writable by other users", "refused: it is writable by other users"},
      {"world-writable",
       [](const std::string& root, const std::string&) {
         ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
         ASSERT_EQ(chmod(root.c_str(), 0777), 0);
       },
       "writable by other users", "refused: it is writable by other users"},
      {"a symbolic link",
       [](const std::string& root, const std::string& base) {
         // The target is a private folder of the same user, so only the link itself can be the
         // reason for the refusal.
         ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
         ASSERT_EQ(symlink((base + "/real").c_str(), root.c_str()), 0);
       },
       "not a directory", "a symbolic link, not a folder"},
      {"a plain file",
       [](const std::string& root, const std::string&) {
         FILE* file = fopen(root.c_str(), "w");
         ASSERT_NE(file, nullptr);
         fclose(file);
       },
       "not a directory", "not a folder"},
      {"links folder writable by others",
       [](const std::string& root, const std::string&) {
         ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
         // The root is in order here; the fault sits one level down, which shows that the links
         // folder is checked as well.
         ASSERT_EQ(mkdir((root + "/DosDevices").c_str(), 0700), 0);
         ASSERT_EQ(chmod((root + "/DosDevices").c_str(), 0722), 0);
       },
       "writable by other users", "DosDevices refused: it is writable by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(m_root, m_base);
    std::string error;
    // Diagnosed before PrepareRoot runs, so the text describes the folder just as the case made
    // it.
    EXPECT_EQ(platform::DiagnoseRoot(m_root),
              "no adapter driver at " + m_root + ": " + c.diagnosis);
    EXPECT_FALSE(platform::PrepareRoot(m_root, &error));
    EXPECT_NE(error.find(c.errorText), std::string::npos) << error;
    std::error_code ignored;
    // Each case starts with no root, or its mkdir would fail. Removing a link leaves its target in
    // place, so "real" is removed separately.
    std::filesystem::remove_all(m_root, ignored);
    std::filesystem::remove_all(m_base + "/real", ignored);
  }

  std::string error;
  EXPECT_FALSE(platform::PrepareRoot("relative/root", &error));
  EXPECT_NE(error.find("not an absolute path"), std::string::npos) << error;
  // A root others may read but not change is accepted.
  ASSERT_EQ(mkdir(m_root.c_str(), 0755), 0);
  // Only the group and other write bits count: 0755 & 0022 is 0, while 0720 & 0022 is 0020.
  EXPECT_TRUE(platform::PrepareRoot(m_root, &error)) << error;
}

TEST_F(DeviceRootPrepare, DiagnosisTellsAnEmptyRootFromOneWithDeadSockets) {
  EXPECT_EQ(platform::DiagnoseRoot("relative/root"),
            "no adapter driver at relative/root: the device root must be an absolute path");
  std::string error;
  ASSERT_TRUE(platform::PrepareRoot(m_root, &error)) << error;
  // PrepareRoot has made DosDevices by now, so a root that holds folders but no sockets still
  // counts as unserved.
  EXPECT_EQ(platform::DiagnoseRoot(m_root),
            "no adapter driver at " + m_root + ": no driver serves it (no device sockets)");

  // A socket left behind by a driver that is gone: bound, never listening.
  const std::string socketPath = m_root + "/Device/SCSI/Velkor1";
  ASSERT_TRUE(platform::PrepareSocketDir(m_root, socketPath, &error)) << error;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below takes size() + 1 bytes to include the terminating NUL.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing a bound socket does not unlink its file, so the path stays behind and connections to
  // it are refused.
  close(fd);
  EXPECT_EQ(platform::DiagnoseRoot(m_root),
            "no adapter driver at " + m_root + ": the driver's sockets do not answer");
}

}  // namespace
