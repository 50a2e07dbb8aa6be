// The namespace support that every network test relies on for its safety.
#include "support/isolated_network.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace Zorvan::Test;

namespace {

std::string hostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

ino_t networkNamespace() {
  struct stat status{};
  stat("/proc/thread-self/ns/net", &status);
  return status.st_ino;
}

TEST(IsolatedNetwork, SeesOnlyItsOwnInterfacesAndReturnsToTheRealNetwork) {
  const ino_t outside = networkNamespace();
  const std::vector<std::string> before = ipv4InterfaceAddresses();
  {
    IsolatedNetwork network({.veths = {{"ta", "tb", "198.51.100.1/24", "198.51.100.2/24"}}});
    if (const std::string why = network.whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    EXPECT_NE(networkNamespace(), outside);
    EXPECT_EQ(ipv4InterfaceAddresses(),
              (std::vector<std::string>{"lo 127.0.0.1", "ta 198.51.100.1", "tb 198.51.100.2"}));
    // A thread started inside is inside.
    std::thread([&network] {
      EXPECT_TRUE(network.contains(static_cast<pid_t>(syscall(SYS_gettid))));
      EXPECT_EQ(network.whyNotIsolated(), "");
    }).join();

    network.addAddress("tb", "198.51.100.3/24");
    EXPECT_EQ(network.whyNotIsolated(), "");
    // An address the test did not account for makes it unsafe.
    network.run("ip address add 198.51.100.4/24 dev ta");
    EXPECT_NE(network.whyNotIsolated(), "");
    network.run("ip address del 198.51.100.4/24 dev ta");
    EXPECT_EQ(network.whyNotIsolated(), "");
  }
  EXPECT_EQ(networkNamespace(), outside);
  EXPECT_EQ(ipv4InterfaceAddresses(), before);
}

TEST(IsolatedNetwork, PrivateMountsAndHostName) {
  TemporaryDirectory directory;
  const std::string original = directory.file("original");
  const std::string replacement = directory.file("replacement");
  std::ofstream(original) << "outside\n";
  std::ofstream(replacement) << "inside\n";
  const std::string name = hostName();
  {
    IsolatedNetwork network({.mount = true, .uts = true, .veths = {}});
    if (const std::string why = network.whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    network.bindMount(replacement, original);
    EXPECT_EQ(firstLine(original), "inside");
    network.run("hostname zorvan-isolated");
    EXPECT_EQ(hostName(), "zorvan-isolated");
  }
  EXPECT_EQ(firstLine(original), "outside");
  EXPECT_EQ(hostName(), name);
}

// Where a thread's root directory is not the root of its mount namespace (in
// a chroot), private mounts cannot be made; leaving the namespace must still
// bring the thread back to the root directory it had, not to the namespace's
// root, where every path it then opens is another machine's.
TEST(IsolatedNetwork, LeavesTheThreadInTheRootDirectoryItHad) {
  TemporaryDirectory directory;
  std::ofstream(directory.file("inside")) << "inside\n";
  mkdir(directory.file("proc").c_str(), 0755);
  std::string skipped;
  std::string failure;
  bool rootKept = false;
  bool workingDirectoryKept = false;
  // The thread's own file-system context and mount namespace, so that the
  // chroot and the bind mount go with it.
  std::thread([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/proc", directory.file("proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        chroot(directory.path.c_str()) != 0 || chdir("/proc") != 0) {
      skipped = std::string("no chroot of a private mount namespace: ") + std::strerror(errno);
      return;
    }
    {
      IsolatedNetwork network({.mount = true});
      failure = network.whyNotIsolated();
    }
    rootKept = access("/inside", F_OK) == 0;
    char path[64] = {};
    workingDirectoryKept = getcwd(path, sizeof path) != nullptr && std::string(path) == "/proc";
  }).join();
  if (!skipped.empty())
    GTEST_SKIP() << skipped;
  EXPECT_NE(failure, "") << "private mounts below a root that is no mount point";
  EXPECT_TRUE(rootKept) << "the thread left its root directory";
  EXPECT_TRUE(workingDirectoryKept) << "the thread left its working directory";
}

}  // namespace
