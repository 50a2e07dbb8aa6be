#include "support/isolated_network.h"

#include "support/python.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace Zorvan::Test {
namespace {

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

unsigned long networkInodeOf(const std::string& path) {
  struct stat status{};
  if (stat(path.c_str(), &status) != 0)
    return 0;
  return static_cast<unsigned long>(status.st_ino);
}

unsigned long currentNetworkInode() { return networkInodeOf("/proc/thread-self/ns/net"); }

std::string withoutPrefix(const std::string& address) {
  return address.substr(0, address.find('/'));
}

std::set<std::string> interfaceNames() {
  std::set<std::string> names;
  if (struct if_nameindex* list = if_nameindex()) {
    for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
      names.insert(entry->if_name);
    if_freenameindex(list);
  }
  return names;
}

// Why the calling thread could not go back into these namespaces (name,
// descriptor, CLONE_NEW* flag) once it had left them; empty when it could.
// Tried on a thread of its own, which may wander.
std::string whyNoReturn(const std::vector<std::tuple<const char*, int, int>>& namespaces) {
  std::string why;
  std::thread([&] {
    // Entering a mount namespace takes a file-system context of one's own.
    if (unshare(CLONE_FS) != 0) {
      why = std::string("cannot try a return: ") + std::strerror(errno);
      return;
    }
    for (const auto& [name, fd, flag] : namespaces) {
      if (setns(fd, flag) != 0) {
        why = std::string("a thread could not return to its ") + name +
              " namespace afterwards (" + std::strerror(errno) +
              "): the test needs to leave the namespaces it makes, which takes root, or a user "
              "namespace that owns them all (unshare -rnm, where unshare -rn leaves the mount "
              "namespace outside)";
        return;
      }
    }
  }).join();
  return why;
}

}  // namespace

std::vector<std::string> ipv4InterfaceAddresses() {
  std::vector<std::string> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return result;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    result.push_back(std::string(entry->ifa_name) + " " + text);
  }
  freeifaddrs(list);
  std::sort(result.begin(), result.end());
  return result;
}

size_t tcpSockets(const std::set<uint16_t>& remotePorts, const std::set<int>& states) {
  // Each line: slot, local address:port, remote address:port, state, all hex.
  std::ifstream table("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(table, line);
  size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state))
      continue;
    const size_t colon = remote.find(':');
    if (colon == std::string::npos)
      continue;
    const auto port = static_cast<uint16_t>(std::stoul(remote.substr(colon + 1), nullptr, 16));
    if (states.count(std::stoi(state, nullptr, 16)) != 0 && remotePorts.count(port) != 0)
      ++count;
  }
  return count;
}

size_t tcpClientSockets(const std::set<uint16_t>& remotePorts) {
  return tcpSockets(remotePorts, {kTcpEstablished, kTcpSynSent});
}

IsolatedNetwork::IsolatedNetwork(IsolationOptions options) : m_options(std::move(options)) {
  try {
    enter();
  } catch (const std::exception& error) {
    m_failure = error.what();
  }
}

IsolatedNetwork::~IsolatedNetwork() { leave(); }

void IsolatedNetwork::enter() {
  // A runtime may start a helper thread of its own with the first thread of
  // the process (ThreadSanitizer does). Started from inside, it would share
  // this thread's file-system context, and the mount namespace could not be
  // left again; so the first thread is made out here.
  std::thread([] {}).join();
  m_thread = currentThread();
  std::vector<std::pair<const char*, int>> kinds = {{"net", CLONE_NEWNET}};
  if (m_options.mount)
    kinds.emplace_back("mnt", CLONE_NEWNS);
  if (m_options.uts)
    kinds.emplace_back("uts", CLONE_NEWUTS);
  int flags = 0;
  std::vector<std::tuple<const char*, int, int>> returns;
  for (const auto& [name, flag] : kinds) {
    const int fd = open((std::string("/proc/thread-self/ns/") + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw std::runtime_error(std::string("cannot open the namespace ") + name);
    m_originals.emplace_back(fd, flag);
    returns.emplace_back(name, fd, flag);
    flags |= flag;
  }
  // A namespace this thread could not leave again would keep it, and every
  // later test of the program run on it, isolated.
  if (const std::string why = whyNoReturn(returns); !why.empty())
    throw std::runtime_error(why);
  // Going back into a mount namespace puts the thread at that namespace's
  // root; in a chroot, that is outside it. Kept to return to.
  if (m_options.mount) {
    m_root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_workingDirectory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_root < 0 || m_workingDirectory < 0)
      throw std::runtime_error(std::string("cannot keep the root directory: ") + std::strerror(errno));
  }
  if (unshare(flags) != 0)
    throw std::runtime_error(std::string("no private namespaces: ") + std::strerror(errno));
  m_entered = true;
  m_networkInode = currentNetworkInode();
  // Mounts made inside must not travel back to the namespace we came from.
  if (m_options.mount && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    throw std::runtime_error(std::string("cannot make mounts private: ") + std::strerror(errno));

  run("ip link set lo up");
  for (const VethPair& pair : m_options.veths) {
    run("ip link add " + shellQuoted(pair.name) + " type veth peer name " + shellQuoted(pair.peerName));
    for (const auto& [device, address] :
         {std::pair{pair.name, pair.address}, std::pair{pair.peerName, pair.peerAddress}}) {
      if (!address.empty())
        addAddress(device, address);
      run("ip link set " + shellQuoted(device) + " up");
    }
  }
}

void IsolatedNetwork::leave() {
  // Back in the reverse order of entering; a namespace we cannot leave keeps
  // the thread isolated, which is safe, so it is only reported.
  bool backInMounts = false;
  for (auto it = m_originals.rbegin(); it != m_originals.rend(); ++it) {
    if (m_entered && setns(it->first, it->second) != 0)
      std::fprintf(stderr, "IsolatedNetwork: cannot return to a namespace: %s\n",
                   std::strerror(errno));
    else if (m_entered && it->second == CLONE_NEWNS)
      backInMounts = true;
    close(it->first);
  }
  if (backInMounts &&
      (fchdir(m_root) != 0 || chroot(".") != 0 || fchdir(m_workingDirectory) != 0))
    std::fprintf(stderr, "IsolatedNetwork: cannot return to the root directory: %s\n",
                 std::strerror(errno));
  for (int* directory : {&m_root, &m_workingDirectory}) {
    if (*directory >= 0)
      close(*directory);
    *directory = -1;
  }
  m_originals.clear();
  m_entered = false;
}

std::string IsolatedNetwork::whyNotIsolated() const {
  if (!m_failure.empty())
    return "network isolation impossible: " + m_failure;
  if (!m_entered || currentNetworkInode() != m_networkInode)
    return "the calling thread is not inside the private network namespace";

  std::set<std::string> allowedDevices = {"lo"};
  for (const VethPair& pair : m_options.veths)
    allowedDevices.insert({pair.name, pair.peerName});
  for (const std::string& name : interfaceNames()) {
    if (!allowedDevices.contains(name))
      return "an interface that was not made here is visible: " + name;
  }

  std::vector<std::string> expected = {"lo 127.0.0.1"};
  for (const auto& [device, address] : m_ownAddresses)
    expected.push_back(device + " " + withoutPrefix(address));
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> seen = ipv4InterfaceAddresses();
  if (seen != expected) {
    std::string text = "the IPv4 interfaces are not the ones made here:";
    for (const std::string& entry : seen)
      text += " [" + entry + "]";
    return text;
  }
  return {};
}

void IsolatedNetwork::addAddress(const std::string& device, const std::string& address) {
  run("ip address add " + shellQuoted(address) + " dev " + shellQuoted(device));
  m_ownAddresses.emplace_back(device, address);
}

void IsolatedNetwork::removeAddress(const std::string& device, const std::string& address) {
  run("ip address del " + shellQuoted(address) + " dev " + shellQuoted(device));
  std::erase(m_ownAddresses, std::pair{device, address});
}

void IsolatedNetwork::bindMount(const std::string& source, const std::string& target) {
  if (!m_options.mount)
    throw std::logic_error("bind mount without a private mount namespace");
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error("cannot bind-mount " + source + " over " + target + ": " +
                             std::strerror(errno));
}

std::string IsolatedNetwork::run(const std::string& command) const {
  // A command started from another thread would act on that thread's
  // namespace, which may be the real one.
  if (!m_entered || currentThread() != m_thread)
    throw std::logic_error("commands run only on the thread that entered the namespace");
  return runCommand(command);
}

bool IsolatedNetwork::contains(pid_t tid) const {
  return m_entered &&
         networkInodeOf("/proc/self/task/" + std::to_string(tid) + "/ns/net") == m_networkInode;
}

}  // namespace Zorvan::Test
