// Host names and name lookup inside private network, mount and UTS
// namespaces where names come only from a hosts file of the test (nsswitch
// "hosts: files": no query leaves), compared with Python's socket module in
// the same namespaces; and the interface-name prefix lookup of the server.
#include "messaging/interface_addresses.h"

#include "support/isolated_network.h"
#include "support/python.h"
#include "support/temporary_directory.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

const char* const kHosts =
    "127.0.0.1 localhost\n"
    "10.77.0.1 zhost.zorvan.test zhost\n"
    "10.77.0.5 multi.test multi\n"
    "10.77.0.6 multi.test\n"
    "fd00::5 multi.test\n"
    "fd00::7 six.test six\n";

class NameLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    network = std::make_unique<IsolatedNetwork>(IsolationOptions{
        .mount = true,
        .uts = true,
        .veths = {{"zlk0", "zlk1", "10.77.0.1/24", "10.77.1.1/24"}}});
    if (const std::string why = network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    try {
      std::ofstream(directory.file("hosts")) << kHosts;
      std::ofstream(directory.file("nsswitch.conf")) << "hosts: files\n";
      network->bindMount(directory.file("hosts"), "/etc/hosts");
      network->bindMount(directory.file("nsswitch.conf"), "/etc/nsswitch.conf");
      network->run("hostname zhost");
    } catch (const std::exception& error) {
      GTEST_SKIP() << "names cannot be confined: " << error.what();
    }
    zorvan_nw_init();
    initialized = true;
  }
  void TearDown() override {
    if (initialized)
      zorvan_nw_fini();
    network.reset();
  }

  std::vector<std::string> lookup(zorvan_nw_status (*function)(const char*, char***),
                                  const char* host, zorvan_nw_status* status) {
    char** result = reinterpret_cast<char**>(1);
    *status = function(host, &result);
    std::vector<std::string> texts;
    if (*status != 0) {
      EXPECT_EQ(result, reinterpret_cast<char**>(1)) << "nothing stored on failure";
      return texts;
    }
    for (char** text = result; *text != nullptr; ++text)
      texts.push_back(*text);
    EXPECT_EQ(zorvan_nw_nslookup_free_result(result), 0);
    return texts;
  }

  std::vector<std::string> pythonLookup(const std::string& host, const std::string& family) {
    const std::string out = runPython(
        "import socket\n"
        "for r in socket.getaddrinfo('" + host + "', 0, socket." + family +
        ", socket.SOCK_STREAM, socket.IPPROTO_TCP):\n"
        "    print(r[4][0] + ('%' + str(r[4][3]) if r[0] == socket.AF_INET6 and r[4][3] else ''))\n");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    return lines;
  }

  TemporaryDirectory directory;
  std::unique_ptr<IsolatedNetwork> network;
  bool initialized = false;
};

TEST_F(NameLookupTest, HostNameAndFqdnFollowTheStrncpyConvention) {
  struct Case {
    size_t capacity;
    const char* expected;  // bytes the buffer holds, then the sentinel stays
    size_t length;
    bool zeroFilled;
  };
  for (const Case& c : {Case{0, "", 0, false}, Case{3, "zho", 3, false}, Case{5, "zhost", 5, false},
                        Case{9, "zhost", 5, true}}) {
    SCOPED_TRACE(c.capacity);
    std::string buffer(16, '#');
    size_t length = c.capacity;
    ASSERT_EQ(zorvan_nw_get_hostname(buffer.data(), &length), 0);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(buffer.substr(0, c.length), c.expected);
    for (size_t i = c.length; i < c.capacity; ++i)
      EXPECT_EQ(buffer[i], '\0') << i;
    EXPECT_EQ(buffer[c.capacity], '#') << "nothing past the capacity";
  }
  char fqdn[64];
  size_t length = sizeof fqdn;
  ASSERT_EQ(zorvan_nw_get_hostfqdn(fqdn, &length), 0);
  const std::string expected = runPython(
      "import socket\nprint(socket.getaddrinfo(socket.gethostname(), 0, 0, 0, 0, "
      "socket.AI_CANONNAME)[0][3], end='')\n");
  EXPECT_EQ(expected, "zhost.zorvan.test");
  EXPECT_EQ(std::string(fqdn, length), expected);
  EXPECT_EQ(zorvan_nw_get_hostname(nullptr, &length), -3);
  EXPECT_EQ(zorvan_nw_get_hostfqdn(fqdn, nullptr), -3);
}

TEST_F(NameLookupTest, ForwardLookupsMatchPythonInTheResolversOrder) {
  struct Case {
    zorvan_nw_status (*function)(const char*, char***);
    const char* host;
    const char* family;
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {zorvan_nw_nslookup, "multi.test", "AF_UNSPEC", 0},
      {zorvan_nw_nslookup_v4, "multi.test", "AF_INET", 0},
      {zorvan_nw_nslookup_v6, "multi.test", "AF_INET6", 0},
      {zorvan_nw_nslookup, "10.1.2.3", "AF_UNSPEC", 0},
      {zorvan_nw_nslookup, "fe80::1%zlk0", nullptr, 0},
      {zorvan_nw_nslookup_v6, "six", "AF_INET6", 0},
      {zorvan_nw_nslookup_v4, "six.test", nullptr, -1},
      {zorvan_nw_nslookup, "unknown.test", nullptr, -17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    zorvan_nw_status status = 0;
    const std::vector<std::string> texts = lookup(c.function, c.host, &status);
    if (c.status == -1) {
      EXPECT_LT(status, 0);
      continue;
    }
    ASSERT_EQ(status, c.status);
    if (c.family != nullptr) {
      EXPECT_EQ(texts, pythonLookup(c.host, c.family));
    }
  }
  zorvan_nw_status status = 0;
  EXPECT_EQ(lookup(zorvan_nw_nslookup, "10.1.2.3", &status), std::vector<std::string>{"10.1.2.3"});
  // A link-local scope is named by its interface (Python gives the number).
  EXPECT_EQ(lookup(zorvan_nw_nslookup, "fe80::1%zlk0", &status),
            std::vector<std::string>{"fe80::1%zlk0"});
  char** result = nullptr;
  EXPECT_EQ(zorvan_nw_nslookup(nullptr, &result), -3);
  EXPECT_EQ(zorvan_nw_nslookup("multi.test", nullptr), -3);
  EXPECT_EQ(zorvan_nw_nslookup_free_result(nullptr), 0);
}

TEST_F(NameLookupTest, CanonicalAndReverseNames) {
  struct Case {
    zorvan_nw_status (*function)(const char*, char*, size_t*);
    const char* input;
    zorvan_nw_status status;
    const char* expected;
  };
  const Case cases[] = {
      {zorvan_nw_nslookup_cname, "multi", 0, "multi.test"},
      {zorvan_nw_nslookup_cname, "zhost", 0, "zhost.zorvan.test"},
      {zorvan_nw_nslookup_cname, "unknown.test", -17, nullptr},
      {zorvan_nw_nslookup_reverse, "10.77.0.5", 0, "multi.test"},
      {zorvan_nw_nslookup_reverse, "fd00::7", 0, "six.test"},
      {zorvan_nw_nslookup_reverse, "10.77.0.200", 0, "10.77.0.200"},
      {zorvan_nw_nslookup_reverse, "not an address", -19, nullptr},
      {zorvan_nw_nslookup_reverse, "10.77.0", -19, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    char buffer[64] = "untouched";
    size_t length = sizeof buffer;
    ASSERT_EQ(c.function(c.input, buffer, &length), c.status);
    if (c.expected == nullptr) {
      EXPECT_STREQ(buffer, "untouched");
      EXPECT_EQ(length, sizeof buffer);
      continue;
    }
    EXPECT_EQ(std::string(buffer, length), c.expected);
    if (c.function == zorvan_nw_nslookup_reverse) {
      EXPECT_EQ(runPython(std::string("import socket\nprint(socket.getnameinfo(('") + c.input +
                          "', 0), 0)[0], end='')\n"),
                c.expected);
    }
  }
  size_t length = 4;
  EXPECT_EQ(zorvan_nw_nslookup_reverse("10.77.0.5", nullptr, &length), -3);
  EXPECT_EQ(zorvan_nw_nslookup_cname(nullptr, nullptr, &length), -3);
}

TEST_F(NameLookupTest, InterfaceNamesByPrefix) {
  using Zorvan::Nw::interfaceNameToIPv4;
  EXPECT_EQ(interfaceNameToIPv4("zlk0"), "10.77.0.1");
  EXPECT_EQ(interfaceNameToIPv4("zlk1"), "10.77.1.1");
  // A prefix or the empty text: the first match in the system's order, as
  // the ip command lists it.
  // Lines as "3: zlk0    inet 10.77.0.1/24 ...".
  const std::string listed = network->run("ip -o -4 addr show");
  const auto firstMatch = [&](const std::string& prefix) {
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, name, family, address;
      fields >> index >> name >> family >> address;
      if (name.compare(0, prefix.size(), prefix) == 0)
        return address.substr(0, address.find('/'));
    }
    return std::string("none");
  };
  EXPECT_EQ(interfaceNameToIPv4("zlk"), firstMatch("zlk"));
  EXPECT_EQ(interfaceNameToIPv4("lo"), "127.0.0.1");
  EXPECT_EQ(interfaceNameToIPv4(""), firstMatch(""));
  EXPECT_THROW(interfaceNameToIPv4("eth"), std::runtime_error);
  EXPECT_THROW(interfaceNameToIPv4("zlk0x"), std::runtime_error);
}

TEST(NameLookupUninitialisedTest, EveryLookupAsksForTheLibrary) {
  char buffer[8];
  size_t length = sizeof buffer;
  char** result = nullptr;
  EXPECT_EQ(zorvan_nw_get_hostname(buffer, &length), -18);
  EXPECT_EQ(zorvan_nw_get_hostfqdn(buffer, &length), -18);
  EXPECT_EQ(zorvan_nw_nslookup("x", &result), -18);
  EXPECT_EQ(zorvan_nw_nslookup_v4("x", &result), -18);
  EXPECT_EQ(zorvan_nw_nslookup_v6("x", &result), -18);
  EXPECT_EQ(zorvan_nw_nslookup_cname("x", buffer, &length), -18);
  EXPECT_EQ(zorvan_nw_nslookup_reverse("1.2.3.4", buffer, &length), -18);
}

}  // namespace
