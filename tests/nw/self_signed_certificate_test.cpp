// Self-signed certificates read back by the openssl command: fields, names,
// validity, key form and the files left on every failure.
#include "file_text.h"

#include "support/python.h"
#include "support/temporary_directory.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::string x509(const std::string& certificate, const std::string& options) {
  return runCommand("openssl x509 -noout " + options + " -in '" + certificate + "'");
}

class SelfSignedCertificateTest : public ::testing::Test {
protected:
  TemporaryDirectory directory;
  const std::string key = directory.file("server.key");
  const std::string certificate = directory.file("server.pem");
};

TEST_F(SelfSignedCertificateTest, FieldsKeyAndSignatureAreAsTheOpensslCommandReadsThem) {
  const char* issuer[] = {"C", "DE", "O", "Zorvan Tests", "CN", "issuer", nullptr};
  const char* subject[] = {"CN", "server", nullptr};
  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 2048, certificate.c_str(), 30,
                                                       issuer, subject),
            0);
  const std::string text = x509(certificate, "-text");
  EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: 0 (0x0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha512WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos);
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << "no extensions";
  EXPECT_EQ(x509(certificate, "-issuer -nameopt RFC2253"), "issuer=CN=issuer,O=Zorvan Tests,C=DE\n");
  EXPECT_EQ(x509(certificate, "-subject -nameopt RFC2253"), "subject=CN=server\n");

  // The key is unencrypted PKCS #8 and belongs to the certificate.
  const std::string keyText = fileText(key);
  EXPECT_EQ(keyText.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << keyText.substr(0, 40);
  EXPECT_EQ(runCommand("openssl pkey -pubout -in '" + key + "'"),
            runCommand("openssl x509 -noout -pubkey -in '" + certificate + "'"));
  EXPECT_EQ(modeOf(key), 0600u);
}

TEST_F(SelfSignedCertificateTest, ValidityRunsFromNowForTheGivenDays) {
  struct Case {
    int days;
    long long expected;
  };
  for (const Case& c : {Case{0, 0}, Case{-2, -2 * 86400LL}, Case{3650, 3650 * 86400LL}}) {
    SCOPED_TRACE(c.days);
    ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 1024, certificate.c_str(),
                                                         c.days, nullptr, nullptr),
              0);
    const std::string seconds = runPython(
        "import subprocess, sys, datetime\n"
        "out = subprocess.run(['openssl','x509','-noout','-dates','-in','" +
        certificate + "'], capture_output=True, text=True, check=True).stdout\n"
        "d = dict(l.split('=', 1) for l in out.splitlines())\n"
        "f = lambda t: datetime.datetime.strptime(t, '%b %d %H:%M:%S %Y GMT')\n"
        "print(int((f(d['notAfter']) - f(d['notBefore'])).total_seconds()))\n");
    // The two times are taken a moment apart.
    EXPECT_NEAR(std::stoll(seconds), c.expected, 5);
  }
}

TEST_F(SelfSignedCertificateTest, NamesKeepTheirOrderAndStopAtTheFirstNull) {
  struct Case {
    const char* name;
    std::vector<const char*> issuer;  // empty: a null array
    std::vector<const char*> subject;
    const char* expectedIssuer;
    const char* expectedSubject;
  };
  const Case cases[] = {
      {"null arrays", {}, {}, "issuer=\n", "subject=\n"},
      {"first field name null", {nullptr, "x"}, {nullptr}, "issuer=\n", "subject=\n"},
      {"a null value ends the list",
       {"CN", "a", "O", nullptr, "C", "DE", nullptr},
       {"CN", "b", nullptr},
       "issuer=CN=a\n",
       "subject=CN=b\n"},
      {"short, long and dotted names in order, UTF-8",
       {"organizationName", "Grüße", "2.5.4.3", "ünï", "L", "Köln", nullptr},
       {nullptr},
       "issuer=L=Köln,CN=ünï,O=Grüße\n",
       "subject=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char** issuer = c.issuer.empty() ? nullptr : const_cast<const char**>(c.issuer.data());
    const char** subject = c.subject.empty() ? nullptr : const_cast<const char**>(c.subject.data());
    ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 1024, certificate.c_str(), 1,
                                                         issuer, subject),
              0);
    EXPECT_EQ(x509(certificate, "-issuer -nameopt RFC2253,-esc_msb"), c.expectedIssuer);
    EXPECT_EQ(x509(certificate, "-subject -nameopt RFC2253,-esc_msb"), c.expectedSubject);
  }
}

TEST_F(SelfSignedCertificateTest, EqualPathsGiveOneFileWithTheKeyFirst) {
  const std::string both = directory.file("both.pem");
  ASSERT_EQ(::symlink(both.c_str(), directory.file("link.pem").c_str()), 0);
  // The same text, and two texts naming one folder entry.
  for (const std::string& second : {both, directory.file("./both.pem")}) {
    SCOPED_TRACE(second);
    ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(both.c_str(), 1024, second.c_str(), 1,
                                                         nullptr, nullptr),
              0);
    const std::string text = fileText(both);
    EXPECT_EQ(text.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    const auto certificateAt = text.find("-----BEGIN CERTIFICATE-----");
    ASSERT_NE(certificateAt, std::string::npos);
    EXPECT_EQ(text.find("-----BEGIN PRIVATE KEY-----", 1), std::string::npos) << "one key";
    EXPECT_EQ(runCommand("openssl pkey -pubout -in '" + both + "'"),
              runCommand("openssl x509 -noout -pubkey -in '" + both + "'"));
  }
}

std::string linkTarget(const std::string& path) {
  char target[4096] = {};
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

bool isLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

TEST_F(SelfSignedCertificateTest, LinksAtEitherPathAreReplacedNeverFollowed) {
  // Someone else's files, each behind a link at one of the paths.
  const std::string victimKey = directory.file("victim-key");
  const std::string victimCertificate = directory.file("victim-certificate");
  std::ofstream(victimKey) << "not yours";
  std::ofstream(victimCertificate) << "not yours either";
  ::chmod(victimKey.c_str(), 0644);
  ASSERT_EQ(::symlink(victimKey.c_str(), key.c_str()), 0);
  ASSERT_EQ(::symlink(victimCertificate.c_str(), certificate.c_str()), 0);
  // And a link at a path for the key and the certificate together.
  const std::string both = directory.file("both.pem");
  ASSERT_EQ(::symlink(victimKey.c_str(), both.c_str()), 0);

  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 1024, certificate.c_str(), 1,
                                                       nullptr, nullptr),
            0);
  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(both.c_str(), 1024, both.c_str(), 1,
                                                       nullptr, nullptr),
            0);
  EXPECT_EQ(fileText(victimKey), "not yours");
  EXPECT_EQ(fileText(victimCertificate), "not yours either");
  EXPECT_EQ(modeOf(victimKey), 0644u);
  for (const std::string& path : {key, certificate, both}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(isLink(path)) << linkTarget(path);
  }
  EXPECT_EQ(modeOf(key), 0600u);
  EXPECT_EQ(modeOf(both), 0600u);
  EXPECT_EQ(modeOf(certificate), 0644u);
  EXPECT_EQ(fileText(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(fileText(certificate).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(fileText(both).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_NE(fileText(both).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  // No file of the writing is left behind.
  EXPECT_EQ(runCommand("ls -A '" + directory.path + "' | grep -c tmp || true"), "0\n");
}

TEST_F(SelfSignedCertificateTest, AnOldKeyFileIsReplacedNotRewritten) {
  // A key file of another user, which that user (and every descriptor open
  // on it) could read if the new key went into it.
  std::ofstream(key) << "old key";
  if (::chown(key.c_str(), 4242, 4242) != 0)
    GTEST_SKIP() << "files of another user need root";
  std::ifstream heldOpen(key);
  ASSERT_TRUE(heldOpen.is_open());

  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 1024, certificate.c_str(), 1,
                                                       nullptr, nullptr),
            0);
  std::string seen;
  std::getline(heldOpen, seen);
  EXPECT_EQ(seen, "old key") << "the open file was rewritten";
  struct stat status {};
  ASSERT_EQ(::stat(key.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(fileText(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
}

TEST_F(SelfSignedCertificateTest, KeyFileIsOwnerOnlyWhateverTheUmaskOrFormerMode) {
  const mode_t previous = ::umask(0);
  std::ofstream(key) << "old";
  ::chmod(key.c_str(), 0644);
  std::ofstream(certificate) << "an old certificate that is longer than nothing";
  const zorvan_nw_status status = zorvan_nw_generate_self_signed_certificate(
      key.c_str(), 1024, certificate.c_str(), 1, nullptr, nullptr);
  const std::string fresh = directory.file("fresh.key");
  const zorvan_nw_status freshStatus = zorvan_nw_generate_self_signed_certificate(
      fresh.c_str(), 1024, directory.file("fresh.pem").c_str(), 1, nullptr, nullptr);
  ::umask(previous);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(freshStatus, 0);
  EXPECT_EQ(modeOf(key), 0600u);
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(fileText(certificate).rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << "overwritten";
}

TEST_F(SelfSignedCertificateTest, FailuresLeaveOnlyWhatTheirStatusAllows) {
  const char* unknownField[] = {"CN", "a", "noSuchField", "b", nullptr};
  const std::string missing = directory.file("missing/x.pem");
  struct Case {
    const char* name;
    const char* key;
    int bits;
    const char* certificate;
    int days;
    const char** subject;
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {"null key path", nullptr, 1024, certificate.c_str(), 1, nullptr, -3},
      {"null certificate path", key.c_str(), 1024, nullptr, 1, nullptr, -3},
      {"refused key size", key.c_str(), -5, certificate.c_str(), 1, nullptr, -1},
      {"unknown field name", key.c_str(), 1024, certificate.c_str(), 1, unknownField, -1},
      {"validity past year 9999", key.c_str(), 1024, certificate.c_str(), 3000000, nullptr, -1},
      {"key directory missing", missing.c_str(), 1024, certificate.c_str(), 1, nullptr, -60},
      {"certificate directory missing", key.c_str(), 1024, missing.c_str(), 1, nullptr, -62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zorvan_nw_generate_self_signed_certificate(c.key, c.bits, c.certificate, c.days,
                                                         nullptr, c.subject),
              c.status);
    EXPECT_FALSE(exists(key));
    EXPECT_FALSE(exists(certificate));
  }
}

// Lets no file of this process grow past a size while it lives, so that
// writes fail half-way as on a full disk; the signal such a write raises is
// ignored, so the write itself reports the failure.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
  }
  bool set() const { return m_set; }

private:
  rlimit m_previous{};
  void (*m_previousHandler)(int) = SIG_DFL;
  bool m_set = false;
};

TEST_F(SelfSignedCertificateTest, WriteFailuresRemoveWhatWasWritten) {
  // A 1024-bit key is under 1000 bytes of PEM; a name of 3000 bytes makes
  // the certificate, which holds it twice, far longer than that.
  const std::string longValue(3000, 'n');
  const char* longName[] = {"1.3.6.1.4.1.55555.1", longValue.c_str(), nullptr};
  struct Case {
    const char* name;
    rlim_t limit;
    bool samePath;
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {"key cut short", 200, false, -61},
      {"certificate cut short", 2000, false, -63},
      {"certificate cut short after the key in the same file", 2000, true, -63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An old certificate file is overwritten, so it goes too.
    std::ofstream(certificate) << "old";
    const std::string& certificatePath = c.samePath ? key : certificate;
    zorvan_nw_status status = 0;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      status = zorvan_nw_generate_self_signed_certificate(key.c_str(), 1024,
                                                          certificatePath.c_str(), 1, longName,
                                                          longName);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(exists(key));
    EXPECT_EQ(exists(certificate), c.status == -61 || c.samePath);
    ::unlink(certificate.c_str());
  }
  // The same names without the limit: the failures came from the writes.
  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 1024, certificate.c_str(), 1,
                                                       longName, longName),
            0);
  EXPECT_GT(fileText(certificate).size(), 4000u);
  EXPECT_LT(fileText(key).size(), 1000u);
}

}  // namespace
