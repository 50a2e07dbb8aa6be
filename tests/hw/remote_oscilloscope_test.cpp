#include "combined/device_list_item_combined_oscilloscope.h"
#include "devices/buffer_pool.h"
#include "hw/fakes/test_combination.h"
#include "hw/remote_scope_answers.h"
#include "hw/remote_scope_fixture.h"
#include "list/device_list.h"
#include "network/hardware_oscilloscope_verify_zviss.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kVerifyRequests[] = {0x402, 0x403, 0x404, 0x405, 0x406,
                                        0x407, 0x408, 0x409, 0x410};

class RemoteOscilloscope : public RemoteScopeFixture {
protected:
  uint64_t verifyRequests() const {
    uint64_t count = 0;
    for (const uint32_t command : kVerifyRequests)
      count += m_simulated->requestCount(command);
    return count;
  }

  // The remote scope's answers line by line against a local demo's.
  void expectSameAnswers(uint32_t productId) {
    SCOPED_TRACE("product " + std::to_string(productId));
    expectSameAnswers(open(localDemo(productId)), open(shareRemote(productId)));
  }

  void expectSameAnswers(uint32_t local, uint32_t remote) {
    ASSERT_NE(local, 0u);
    ASSERT_NE(remote, 0u) << zorvan_hw_get_last_status_str() << " opens "
                          << m_simulated->requestCount(0x102) << " descriptions "
                          << m_simulated->requestCount(0x400);
    const std::vector<std::string> expected = ScopeAnswers(local).collect();
    const std::vector<std::string> got = ScopeAnswers(remote).collect();
    ASSERT_EQ(got.size(), expected.size());
    size_t differences = 0;
    for (size_t i = 0; i < got.size() && differences < 10; ++i) {
      if (got[i] != expected[i] && ScopeAnswers::isShared(got[i])) {
        ++differences;
        ADD_FAILURE() << "line " << i << ": remote " << got[i] << ", local " << expected[i];
      }
    }
  }

  static std::vector<uint32_t> demoModels() {
    std::vector<uint32_t> models;
    for (const zorvan_hw_demo_info* info = zorvan_hw_devicelist_get_demo_device_info();
         info->product_id != 0; ++info)
      models.push_back(info->product_id);
    return models;
  }
};

TEST_F(RemoteOscilloscope, EveryDemoModelAnswersAsItsLocalDemoWithoutAskingTheServer) {
  for (const uint32_t productId : demoModels())
    expectSameAnswers(productId);
  EXPECT_EQ(verifyRequests(), 0u) << "the rebuilt rules answer without a round trip";
}

TEST_F(RemoteOscilloscope, ARaisedVersionMakesTheTwinAskTheServerForTheSameAnswers) {
  m_simulated->raiseVerifyVersion(true);
  // One model of each verification class.
  for (const uint32_t productId : {18u, 13u, 15u, 22u, 24u, 19u})
    expectSameAnswers(productId);
  EXPECT_GT(verifyRequests(), 0u);
}

// A shared combination carries its members' descriptions and rules: the
// remote scope rebuilds them and answers every question as a combination
// of the same members made here does, without a round trip.
TEST_F(RemoteOscilloscope, ACombinedScopeAnswersAsALocalCombinationOfTheSameMembers) {
  const std::vector<uint32_t> products = {kKxf, 22};
  const uint32_t serial = m_simulated->addCombinedInstrument(products, makeUnlinkedTestCombination);
  ASSERT_NE(serial, 0u);
  makeServer("127.0.0.1:" + std::to_string(m_simulated->port()));
  ASSERT_TRUE(m_server->connect(false));
  ASSERT_TRUE(eventually([&] { return item(serial) != 0; })) << "not listed";
  const uint32_t remote = open(remember(item(serial)));

  DeviceListItemCombinedOscilloscope::Members members;
  for (const uint32_t productId : products) {
    const uint32_t memberSerial = zorvan_hw_devicelist_create_demo_device(productId);
    members.push_back(list().getBySerialNumber(memberSerial)->getOscilloscopeHardware());
  }
  auto combined = std::make_shared<DeviceListItemCombinedOscilloscope>(
      std::move(members), makeUnlinkedTestCombination, true);
  list().add(combined);
  const uint32_t local = open(remember(item(combined->getSerialNumber())));
  expectSameAnswers(local, remote);
  EXPECT_EQ(verifyRequests(), 0u) << "the rebuilt rules answer without a round trip";
  ASSERT_NE(remote, 0u);
  uint32_t contained[4] = {};
  ASSERT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(item(serial), contained, 4), 2u);
  for (size_t i = 0; i < products.size(); ++i)
    EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_product_id(item(serial), contained[i]),
              products[i]);
}

// A stream record length beyond the model's maximum is clipped to it by a
// remote scope as by the local one, and the verification of a length says
// what its set does. A remote stream record also stays within what the
// client's memory holds; the models whose maximum lies beyond that are
// compared with that bound instead.
TEST_F(RemoteOscilloscope, StreamRecordLengthsBeyondTheMaximumAreClippedAsLocally) {
  struct Answer {
    uint64_t value;
    int32_t status;
    bool operator==(const Answer&) const = default;
  };
  const auto verifyOf = [](uint32_t scope, uint64_t length) {
    const uint64_t value = zorvan_hw_oscilloscope_verify_record_length(scope, length);
    return Answer{value, zorvan_hw_get_last_status()};
  };
  const auto setOf = [](uint32_t scope, uint64_t length) {
    const uint64_t value = zorvan_hw_oscilloscope_set_record_length(scope, length);
    return Answer{value, zorvan_hw_get_last_status()};
  };
  size_t compared = 0;
  for (const uint32_t productId : demoModels()) {
    SCOPED_TRACE("product " + std::to_string(productId));
    const uint32_t local = open(localDemo(productId));
    const uint32_t remote = open(shareRemote(productId));
    ASSERT_NE(local, 0u);
    ASSERT_NE(remote, 0u) << zorvan_hw_get_last_status_str();
    if ((zorvan_hw_oscilloscope_get_measure_modes(local) & 1) == 0)
      continue;
    for (const uint32_t scope : {local, remote})
      ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, 1), 1u);
    const uint64_t maximum = zorvan_hw_oscilloscope_get_record_length_max(local);
    ASSERT_EQ(zorvan_hw_oscilloscope_get_record_length_max(remote), maximum);
    const uint64_t memoryBound = HardwareOscilloscopeVerifyZVISS::streamRecordLengthBound(
        zorvan_hw_oscilloscope_get_resolution(remote), BufferPool::getMemoryLimit());
    for (const uint64_t length : {maximum - 1, maximum, maximum + 1, 4 * maximum,
                                  uint64_t{1} << 40, std::numeric_limits<uint64_t>::max()}) {
      SCOPED_TRACE("length " + std::to_string(length));
      const Answer remoteVerify = verifyOf(remote, length);
      const Answer remoteSet = setOf(remote, length);
      EXPECT_EQ(remoteVerify, remoteSet) << "verify " << remoteVerify.value << " status "
                                         << remoteVerify.status << ", set " << remoteSet.value
                                         << " status " << remoteSet.status;
      EXPECT_EQ(zorvan_hw_oscilloscope_get_record_length(remote), remoteSet.value);
      if (memoryBound < maximum) {
        EXPECT_EQ(remoteSet.value, std::min(length, memoryBound));
        continue;
      }
      const Answer localVerify = verifyOf(local, length);
      const Answer localSet = setOf(local, length);
      EXPECT_EQ(remoteSet, localSet) << "remote " << remoteSet.value << " status "
                                     << remoteSet.status << ", local " << localSet.value
                                     << " status " << localSet.status;
      EXPECT_EQ(localVerify, localSet);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u) << "no model's stream maximum fits this host's memory bound";
}

// Trigger times that no setting can hold, answered while a scope opens,
// are refused as a setter refuses them: the open fails as an invalid value,
// or the scope opens without them (a time-out beyond a negative instrument
// limit is timed here, a delay whose maximum is not positive does not
// exist). No open scope reports one, so no start carries one. The same
// server answering soundly gives a scope again.
TEST_F(RemoteOscilloscope, AnOpenRefusesTriggerTimesNoSettingCanHold) {
  m_simulated->raiseVerifyVersion(true);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr uint32_t kVerifyDelay = 0x405;
  constexpr uint32_t kVerifyTimeout = 0x406;
  struct Case {
    const char* what;
    uint32_t command;
    double answer;
  };
  const Case cases[] = {
      {"time-out NaN", kVerifyTimeout, nan}, {"time-out +inf", kVerifyTimeout, inf},
      {"time-out -inf", kVerifyTimeout, -inf}, {"delay +inf", kVerifyDelay, inf},
      {"delay NaN", kVerifyDelay, nan},       {"delay -inf", kVerifyDelay, -inf},
  };
  for (const uint32_t productId : demoModels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE("product " + std::to_string(productId) + ", " + c.what);
      std::vector<uint8_t> bytes(sizeof c.answer);
      std::memcpy(bytes.data(), &c.answer, sizeof c.answer);
      m_simulated->respondWith(c.command, bytes);
      const uint32_t scope = open(shareRemote(productId));
      if (scope == 0) {
        EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
      } else {
        EXPECT_TRUE(std::isfinite(zorvan_hw_oscilloscope_trigger_get_timeout(scope)))
            << zorvan_hw_oscilloscope_trigger_get_timeout(scope);
        EXPECT_TRUE(std::isfinite(zorvan_hw_oscilloscope_trigger_get_delay(scope)))
            << zorvan_hw_oscilloscope_trigger_get_delay(scope);
      }
      m_simulated->answerNormally(c.command);
    }
    const uint32_t scope = open(shareRemote(productId));
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  }
}

}  // namespace
