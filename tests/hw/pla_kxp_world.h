#pragma once

// A PLA or a KXP on the in-process host, opened through its model's open
// function, with driver waits recorded. Device data come from the fixture
// builders, changed per case.

#include "hw/kxa_fixture.h"
#include "hw/pla_kxp_units.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxp/kxp_model.h"
#include "instruments/pla/pla_model.h"
#include "usb/abstract_hardware_fx2.h"
#include "usb/open_errors.h"
#include "usb/kxp/device_model_kxp.h"
#include "usb/kxp/hardware_oscilloscope_kxp.h"
#include "usb/kxp/open_kxp.h"
#include "usb/pla/device_model_pla.h"
#include "usb/pla/hardware_oscilloscope_pla.h"
#include "usb/pla/open_pla.h"
#include "usbsim/fixtures.h"
#include "support/python.h"
#include "usbsim/inprocess/hosts.h"

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Zorvan::Test {

class PlaKxpWorld {
public:
  std::shared_ptr<Instruments::PlaModel> plugPla(uint16_t usbProductId,
                                                 const std::vector<uint8_t>& eeprom) {
    auto model = std::make_shared<Instruments::PlaModel>(usbProductId, eeprom);
    quieten(*model, Instruments::PlaModel::triggerAddressRegister);
    host->plug(model);
    m_productId = usbProductId;
    return model;
  }

  std::shared_ptr<Instruments::KxpModel> plugKxp(const std::vector<uint8_t>& eeprom) {
    auto model = std::make_shared<Instruments::KxpModel>(eeprom);
    quieten(*model);
    host->plug(model);
    m_productId = Instruments::KxpModel::usbProductId;
    return model;
  }

  void unplug() { host->unplug(); }

  std::shared_ptr<USBIO> usbio() {
    ListedUsbDevice listed(m_productId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated instrument was never listed");
    return std::make_shared<USBIO>(listed.item());
  }

  AbstractDeviceListItem::Hardware openPla() {
    AbstractDeviceListItem::Hardware hardware;
    openPLA(usbio(), m_productId == 19 ? getUSBDeviceModelPLA() : getUSBDeviceModelPLA2(),
            hardware);
    return hardware;
  }

  AbstractDeviceListItem::Hardware openKxp() {
    AbstractDeviceListItem::Hardware hardware;
    openKXP(usbio(), getUSBDeviceModelKXP(), hardware);
    return hardware;
  }

  // Ends the instrument's events before the drivers go (see KxaTest).
  static void quietenEvents(const AbstractDeviceListItem::Hardware& hardware) {
    const auto* usb = dynamic_cast<const AbstractHardwareFX2*>(hardware.oscilloscope.get());
    if (usb == nullptr)
      return;
    usb->getController()->pipeOff();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  UsbWaitRecorder waits;

private:
  // No measurement events unless a test asks for them.
  static void quieten(Instruments::Fx2FirmwareModel& model, uint16_t addressRegister = 0x40) {
    Instruments::Fx2FirmwareModel::MeasurementScript quiet;
    quiet.triggerEventAfter.reset();
    quiet.dataReadyEventAfter.reset();
    quiet.triggerAddressRegister = addressRegister;
    model.setMeasurementScript(quiet);
  }

  uint16_t m_productId = 0;
};

// Each step of an FX2 scope's open failing in turn (FPGA load, device-data
// read, device-data signature, event pipe): the open throws that step's
// error and leaves the event pipe off. plug plugs a unit with the device
// data given, open opens the plugged unit.
inline void expectEachOpenStepToFail(
    PlaKxpWorld& world, const std::vector<uint8_t>& unit,
    const std::function<std::shared_ptr<Instruments::Fx2FirmwareModel>(const std::vector<uint8_t>&)>& plug,
    const std::function<void()>& open) {
  enum class Step { Fpga, Eeprom, Signature, Pipe };
  for (Step step : {Step::Fpga, Step::Eeprom, Step::Signature, Step::Pipe}) {
    SCOPED_TRACE(static_cast<int>(step));
    std::vector<uint8_t> image = unit;
    if (step == Step::Signature)
      image[40] ^= 0x5A;
    const auto model = plug(image);
    if (step == Step::Fpga)
      model->setResult(0x10, 1);
    if (step == Step::Eeprom)
      model->setResult(0x01, 1);
    if (step == Step::Pipe)
      model->setResult(0x31, 1);
    try {
      open();
      ADD_FAILURE() << "opened";
    } catch (const EInitializationError& e) {
      EXPECT_EQ(e.getCode(), step == Step::Fpga ? 10001u : 10005u);
    } catch (const EInvalidEeprom& e) {
      EXPECT_TRUE(step == Step::Eeprom || step == Step::Signature);
      EXPECT_STREQ(e.what(), "Eeprom read");
    }
    EXPECT_FALSE(model->pipeActive());
    world.unplug();
  }
}

// Lower-case hex of the bytes, as the oracle prints them.
inline std::string hexOfBytes(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The PLA and KXP command oracle's answer lines for the case lines given.
inline std::vector<std::string> oracleLines(const std::string& cases) {
  const std::string script = "exec(open('" + testDataPath("hw/pla_kxp_oracle.py") + "').read())";
  std::istringstream lines(runPython(script, cases));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);)
    out.push_back(line);
  return out;
}

}  // namespace Zorvan::Test
