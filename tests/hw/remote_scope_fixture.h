#pragma once

// A library, the simulated instrument server sharing demo instruments, and
// a ZVISS server object connected to it, all inside the suite's private
// network namespace.

#include "hw/scope_block_settings.h"
#include "hw/zviss_fixture.h"
#include "instrument_server.h"
#include "network/abstract_hardware_zviss.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Zorvan::Test {

// The model most remote tests open.
constexpr uint32_t kKxf = 24;

// Measures one block of 1000 samples of channel 0 (configured with
// configureBlockMeasurement): the seconds from its start until its data is
// read, or nothing, the failure added, when it does not start or has no
// data ready within the limit. While names what goes on meanwhile.
inline std::optional<double> measureOneBlock(uint32_t scope, std::chrono::seconds readyLimit,
                                             std::string_view meanwhile) {
  const auto start = std::chrono::steady_clock::now();
  if (!zorvan_hw_oscilloscope_start(scope)) {
    ADD_FAILURE() << "the block did not start: " << zorvan_hw_get_last_status_str();
    return std::nullopt;
  }
  if (!eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }, readyLimit)) {
    ADD_FAILURE() << "no data ready " << meanwhile;
    return std::nullopt;
  }
  float samples[1000];
  float* buffers[] = {samples};
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data(scope, buffers, 1, 0, 1000), 1000u);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class RemoteScopeFixture : public ZvissFixture {
protected:
  void SetUp() override {
    ZvissFixture::SetUp();
    if (IsSkipped())
      return;
    // Failed opens meet a silent server quickly; nothing here waits on the
    // bound otherwise.
    m_simulated = std::make_unique<Simulators::InstrumentServer>("127.0.0.1", 0);
  }

  void TearDown() override {
    for (const uint32_t handle : m_handles)
      zorvan_hw_object_close(handle);
    m_handles.clear();
    if (m_initialised)
      drain();
    m_server.reset();
    m_simulated.reset();
    AbstractHardwareZVISS::waitForDeferredDestructions();
    ZvissFixture::TearDown();
  }

  // Connects the library to the simulated server (once) and returns the
  // item handle of a newly shared demo instrument of the product id.
  uint32_t shareRemote(uint32_t productId, uint32_t* serial = nullptr) {
    const uint32_t serialNumber = m_simulated->addInstrument(productId);
    EXPECT_NE(serialNumber, 0u) << productId;
    if (!m_server) {
      makeServer("127.0.0.1:" + std::to_string(m_simulated->port()));
      EXPECT_TRUE(m_server->connect(false));
    }
    EXPECT_TRUE(eventually([&] { return item(serialNumber) != 0; })) << "not listed";
    if (serial != nullptr)
      *serial = serialNumber;
    return remember(item(serialNumber));
  }

  // The item handle of a local demo instrument of the product id.
  uint32_t localDemo(uint32_t productId) {
    const uint32_t serialNumber = zorvan_hw_devicelist_create_demo_device(productId);
    EXPECT_NE(serialNumber, 0u);
    return remember(item(serialNumber));
  }

  uint32_t open(uint32_t itemHandle) {
    return remember(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle));
  }

  // Block settings the models share (scope_block_settings.h); the mode
  // must take.
  static void configureBlock(uint32_t scope, uint64_t length) {
    configureBlockMeasurement(scope, length);
    ASSERT_EQ(zorvan_hw_oscilloscope_get_measure_mode(scope), 2u);
  }

  uint32_t remember(uint32_t handle) {
    if (handle != 0)
      m_handles.push_back(handle);
    return handle;
  }

  std::unique_ptr<Simulators::InstrumentServer> m_simulated;
  std::vector<uint32_t> m_handles;
};

}  // namespace Zorvan::Test
