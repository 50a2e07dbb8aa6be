/*
 * Builds EEPROM images and bitstreams for tests of the FX3 controller and puts a firmware model on
 * a simulated USB host. The constructor plugs the model in with a readable EEPROM; open() then
 * makes the controller object, whose traffic lands in the model's transcript. setMark() stores the
 * transcript's length, and sinceMark() and outsSinceMark() return what was added later, so a test
 * marks right before the calls it checks.
 */
#pragma once

#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/fx3/fx3_firmware_model.h"
#include "usb/fx3/fx3.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Zorvan::Test {

// A 64 KiB EEPROM image with a device-data header of this layout and no
// signature; extraLength 0xFFFF means no extra block.
inline std::vector<uint8_t> fx3EepromImage(uint16_t dataOffset, uint16_t dataLength,
                                           uint16_t extraOffset, uint16_t extraLength) {
  std::vector<uint8_t> image(65536, 0xFF);
  // The header takes bytes 128 to 207; everything outside it stays 0xFF.
  uint8_t* h = image.data() + 128;
  std::memset(h, 0, 80);
  // Low byte first: 0x7F00 is stored as 0x00, 0x7F.
  const auto put16 = [](uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  };
  put16(h, 80);
  put16(h + 4, 0);
  put16(h + 6, 1);
  put16(h + 8, dataOffset);
  put16(h + 10, dataLength);
  put16(h + 76, extraOffset);
  put16(h + 78, extraLength);
  return image;
}

// A version's four numbers, for comparisons.
inline std::array<uint16_t, 4> versionNumbers(const Version& v) {
  return {v.getMajor(), v.getMinor(), v.getRelease(), v.getBuild()};
}

// A whole bitstream container of the family with a payload of n bytes.
inline std::vector<uint8_t> fx3TestBitstream(uint32_t n) {
  std::vector<uint8_t> b{'Z', 'V', 'B', 'S', 5, 0, 0, 0};
  std::vector<uint8_t> payload(n);
  for (uint32_t i = 0; i < n; ++i)
    payload[i] = static_cast<uint8_t>(i * 13 + 1);
  const auto crc = static_cast<uint32_t>(crc32(0, payload.data(), n));
  // Length and CRC fill bytes 8 to 15, low byte first, so the payload starts at byte 16.
  for (uint32_t v : {n, crc})
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The family's FX3 firmware on the in-process host with the controller
// object opened on it.
class Fx3Fixture : public testing::Test {
protected:
  static constexpr uint16_t productId = 0x20;

  Fx3Fixture() {
    // Members are initialized before this body runs, so model and host exist here although they
    // are declared further down.
    model->setEeprom(fx3EepromImage(0x8000, 64, 0x7F00, 32));
    host->plug(model);
  }

  std::shared_ptr<FX3> open() {
    ListedUsbDevice listed(productId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated device was never listed");
    return std::make_shared<FX3>(std::make_shared<USBIO>(listed.item()));
  }

  void setMark() { mark = model->transcript().records().size(); }
  std::vector<UsbSim::Transcript::Record> sinceMark() const {
    auto records = model->transcript().records();
    // Works on a copy of the records. The mark must not exceed their number, or the erased range
    // would run past the end.
    records.erase(records.begin(), records.begin() + static_cast<ptrdiff_t>(mark));
    return records;
  }
  std::vector<std::vector<uint8_t>> outsSinceMark(uint8_t endpoint) const {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& r : sinceMark())
      if (r.kind == UsbSim::Transcript::Record::Kind::Out && r.endpoint == endpoint)
        found.push_back(r.data);
    return found;
  }

  std::shared_ptr<Instruments::Fx3FirmwareModel> model =
    std::make_shared<Instruments::Fx3FirmwareModel>(ZORVAN_USB_VENDOR_ID, productId);
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  size_t mark = 0;
};

}  // namespace Zorvan::Test
