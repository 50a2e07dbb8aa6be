#include "combined/device_list_item_combined_oscilloscope.h"
#include "hw/fakes/test_combination.h"
#include "hw/remote_scope_answers.h"
#include "hw/remote_scope_fixture.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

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

}  // namespace
