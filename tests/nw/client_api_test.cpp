// The checks of the client exports before anything starts: their order,
// the certificate rules of the four connect modes, and release and cancel
// of bad handles. Attempts that pass the checks go to a loopback port where
// nothing listens and end with "Async connect failed".
#include "client_support.h"
#include "file_text.h"

#include "setup/client.h"
#include "setup/client_handle.h"

#include "support/python.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>


using namespace Zorvan::Test;

namespace {

// A loopback address and port with nothing listening: a numeric host is
// never looked up, and its connect is refused at once.
constexpr const char* kNobody = "127.0.0.1:1";

// Owns the PEM texts. The tests pass c_str() or data() pointers into it, so it must outlive the
// calls that use them.
struct Pem {
  std::string certificate;
  std::string key;
};

// Makes a fresh self-signed EC certificate with the openssl command, which must be installed. The
// option -nodes leaves the key without a passphrase, so it loads without a prompt.
Pem selfSignedPem() {
  TemporaryDirectory directory;
  runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
             "-subj /CN=cloud -keyout " + directory.file("k.pem") + " -out " +
             directory.file("c.pem") + " 2>/dev/null");
  // Both files are read into strings before the temporary directory goes out of scope, so the
  // result does not depend on the files.
  return {fileText(directory.file("c.pem")), fileText(directory.file("k.pem"))};
}

// No NwLibrary is created here, and that is the point of the test. Most arguments are null, so
// getting this status instead of a pointer or handle error shows that the initialisation check
// comes first.
TEST(ClientApiTest, EveryExportAnswersNotInitialized) {
  ClientOutcome o;
  zorvan_nw_client empty;
  EXPECT_EQ(zorvan_nw_client_connect("", 0, ClientOutcome::onStatus, nullptr, &o, &o.connection,
                                     &o.client),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_client_connect_legacy(nullptr, nullptr, nullptr, nullptr, nullptr),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_client_connect_cloud_client(nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_client_connect_cloud_server(nullptr, nullptr, 0, "x", nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_client_release(nullptr), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_client_cancel(nullptr), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  // The first call passed a real status callback; a refusal must come through the return value
  // alone.
  EXPECT_TRUE(o.statuses().empty());
}

// Each call here is refused on the spot. Where a case breaks two rules at once, the expected
// status shows which check runs first.
TEST(ClientApiTest, ArgumentAndCertificateRulesDecideInOrderAndStartNothing) {
  NwLibrary library;
  const Pem pem = selfSignedPem();
  const char* c = pem.certificate.c_str();
  const char* k = pem.key.c_str();
  ClientOutcome o;
  // Fixes the arguments that do not vary, so that each case shows just the host, certificate, key,
  // DH text, callback and connection pointer it is about.
  auto cloudServer = [&](const char* host, const char* certificate, const char* key,
                         const char* dh, zorvan_nw_client_status_callback status,
                         zorvan_nw_connection** connection) {
    return zorvan_nw_client_connect_cloud_server(host, "ab", 2, certificate, key, dh, status, &o,
                                                 connection, &o.client);
  };
  struct Case {
    const char* name;
    zorvan_nw_status expected;
    zorvan_nw_status status;
  };
  // The calls run while this array is being built, in the order written, and the loop below only
  // compares stored results. The first case also lacks a callback, so its answer shows that the
  // null check precedes the callback check. The PEM cases have every needed pointer and a
  // callback, so what refuses them is the loading of the text.
  const Case cases[] = {
      {"null host", ZORVAN_NW_STATUS_NULL_POINTER,
       zorvan_nw_client_connect(nullptr, 1, nullptr, nullptr, &o, &o.connection, &o.client)},
      {"null connection out", ZORVAN_NW_STATUS_NULL_POINTER,
       zorvan_nw_client_connect(kNobody, 1, nullptr, nullptr, &o, nullptr, &o.client)},
      {"no status callback", ZORVAN_NW_STATUS_CALLBACK_NOT_SET,
       zorvan_nw_client_connect(kNobody, 1, nullptr, nullptr, &o, &o.connection, &o.client)},
      {"legacy without callback", ZORVAN_NW_STATUS_CALLBACK_NOT_SET,
       zorvan_nw_client_connect_legacy(kNobody, nullptr, &o, &o.connection, &o.client)},
      {"cloud client without callback", ZORVAN_NW_STATUS_CALLBACK_NOT_SET,
       zorvan_nw_client_connect_cloud_client(kNobody, "x", 1, nullptr, nullptr, &o, &o.connection,
                                             &o.client)},
      {"certificate without key", ZORVAN_NW_STATUS_NULL_POINTER,
       cloudServer(kNobody, c, nullptr, nullptr, nullptr, &o.connection)},
      {"key without certificate", ZORVAN_NW_STATUS_NULL_POINTER,
       cloudServer(kNobody, nullptr, k, nullptr, nullptr, &o.connection)},
      {"DH without certificate", ZORVAN_NW_STATUS_NULL_POINTER,
       cloudServer(kNobody, nullptr, nullptr, "dh", nullptr, &o.connection)},
      // The host is checked before the certificate rule, the rule before
      // the callback.
      {"null host before certificate rule", ZORVAN_NW_STATUS_NULL_POINTER,
       cloudServer(nullptr, c, nullptr, nullptr, ClientOutcome::onStatus, &o.connection)},
      {"certificate rule before callback", ZORVAN_NW_STATUS_NULL_POINTER,
       cloudServer(kNobody, c, nullptr, nullptr, nullptr, &o.connection)},
      {"text that is not PEM", ZORVAN_NW_STATUS_UNKNOWN_ERROR,
       cloudServer(kNobody, "not a certificate", k, nullptr, ClientOutcome::onStatus,
                   &o.connection)},
      {"key that is not PEM", ZORVAN_NW_STATUS_UNKNOWN_ERROR,
       cloudServer(kNobody, c, "not a key", nullptr, ClientOutcome::onStatus, &o.connection)},
      {"DH that is not PEM", ZORVAN_NW_STATUS_UNKNOWN_ERROR,
       cloudServer(kNobody, c, k, "not DH", ClientOutcome::onStatus, &o.connection)},
  };
  for (const Case& test : cases)
    EXPECT_EQ(test.status, test.expected) << test.name;
  // All cases share one outcome, so these checks cover the whole series: no refused call may have
  // stored a handle or reported a status.
  EXPECT_EQ(o.client, nullptr);
  EXPECT_EQ(o.connection, nullptr);
  EXPECT_TRUE(o.statuses().empty());
  // With the library running, the same null handle that gave "not initialized" in the first test
  // is now judged as a handle.
  EXPECT_EQ(zorvan_nw_client_release(nullptr), ZORVAN_NW_STATUS_INVALID_HANDLE);
  EXPECT_EQ(zorvan_nw_client_cancel(nullptr), ZORVAN_NW_STATUS_INVALID_HANDLE);
  // A handle object that no connect call has filled is refused just like a null one.
  zorvan_nw_client empty;
  EXPECT_EQ(zorvan_nw_client_release(&empty), ZORVAN_NW_STATUS_INVALID_HANDLE);
  EXPECT_EQ(zorvan_nw_client_cancel(&empty), ZORVAN_NW_STATUS_INVALID_HANDLE);
}

// Calls useCertificate directly, because the export turns each of these failures into the same
// unknown error and the step cannot be seen there.
TEST(ClientApiTest, CertificateLoadingNamesTheStepThatFailed) {
  NwLibrary library;
  const Pem pem = selfSignedPem();
  Zorvan::Nw::Client client("", true, false, {}, true, [](zorvan_nw_status) {}, {}, nullptr);
  struct Case {
    std::string certificate;
    std::string key;
    std::string dh;
    const char* step;
  };
  // Each row has one bad text, and the texts loaded before it are good. Loading goes certificate,
  // key, DH, so the bad text is the first that can fail and its step must be named.
  const Case cases[] = {
      {"junk", pem.key, "", "use_certificate_chain"},
      {pem.certificate, "junk", "", "use_private_key"},
      {pem.certificate, pem.key, "junk", "use_tmp_dh"},
  };
  for (const Case& test : cases) {
    try {
      // An empty DH string stands for no DH text and is passed as a null pointer, since data() of
      // an empty string is not null.
      client.useCertificate(test.certificate.data(), test.certificate.size(), test.key.data(),
                            test.key.size(), test.dh.empty() ? nullptr : test.dh.data(),
                            test.dh.size());
      // Reached only when no exception was thrown; without it, a text that loads by mistake would
      // pass unnoticed.
      ADD_FAILURE() << test.step << " did not fail";
    } catch (const boost::system::system_error& error) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // the message must begin with the step name.
      EXPECT_EQ(std::string(error.what()).rfind(test.step, 0), 0u) << error.what();
    }
  }
  // No DH text: nothing more is loaded.
  EXPECT_NO_THROW(client.useCertificate(pem.certificate.data(), pem.certificate.size(),
                                        pem.key.data(), pem.key.size(), nullptr, 0));
}

// Starts five attempts with different valid arguments. Each call must return 0 at once, and the
// connect failure must arrive later through the callback, exactly once per attempt.
TEST(ClientApiTest, AcceptedAttemptsReportOnceEvenWithoutAClientHandle) {
  NwLibrary library;
  const Pem pem = selfSignedPem();
  // Each accepted combination runs into the refused port.
  std::vector<std::unique_ptr<ClientOutcome>> outcomes;
  // The library keeps the raw pointer to an outcome while the attempt runs. Holding each outcome
  // by unique_ptr keeps its address fixed when the vector grows; only the owning pointers move.
  auto next = [&] { return outcomes.emplace_back(std::make_unique<ClientOutcome>()).get(); };
  ClientOutcome* o = next();
  // The last argument is null: a caller may decline the client handle and still gets the status.
  EXPECT_EQ(zorvan_nw_client_connect(kNobody, 2, ClientOutcome::onStatus, nullptr, o,
                                     &o->connection, nullptr),
            0);
  o = next();
  EXPECT_EQ(zorvan_nw_client_connect_legacy(kNobody, ClientOutcome::onStatus, o, &o->connection,
                                            &o->client),
            0);
  o = next();
  EXPECT_EQ(zorvan_nw_client_connect_cloud_client(kNobody, nullptr, 5, ClientOutcome::onStatus,
                                                  ClientOutcome::onVerify, o, &o->connection,
                                                  &o->client),
            0);
  o = next();
  // Certificate, key and DH are all null, which is accepted; the rule refuses only incomplete
  // sets.
  EXPECT_EQ(zorvan_nw_client_connect_cloud_server(kNobody, "x", 1, nullptr, nullptr, nullptr,
                                                  ClientOutcome::onStatus, o, &o->connection,
                                                  &o->client),
            0);
  o = next();
  // Certificate and key together are enough, as the DH text is optional.
  EXPECT_EQ(zorvan_nw_client_connect_cloud_server(kNobody, "x", 1, pem.certificate.c_str(),
                                                  pem.key.c_str(), nullptr,
                                                  ClientOutcome::onStatus, o, &o->connection,
                                                  &o->client),
            0);
  // Waits for every attempt before anything is cancelled, so the cancel calls below meet an
  // attempt that has already failed.
  for (auto& outcome : outcomes) {
    EXPECT_EQ(outcome->waitStatus(), ZORVAN_NW_STATUS_ASYNC_CONNECT_FAILED);
    EXPECT_EQ(outcome->connection, nullptr);
  }
  // A failed attempt can still be cancelled: it is left connecting.
  EXPECT_EQ(zorvan_nw_client_cancel(outcomes[1]->client), 0);
  // Cancelling works once. Index 1 is the legacy attempt, used because the attempt at index 0
  // asked for no client handle.
  EXPECT_EQ(zorvan_nw_client_cancel(outcomes[1]->client), ZORVAN_NW_STATUS_UNSUCCESSFUL);
  // Counted after the cancel calls, so a second report caused by cancelling would show here as
  // well.
  for (auto& outcome : outcomes)
    EXPECT_EQ(outcome->statuses().size(), 1u);
  // Destroys the outcomes while the library object is still alive.
  outcomes.clear();
}

}  // namespace
