/*
 * Runs the library's firmware download calls against simulated controllers and checks what the
 * controller received as well as the returned status. The images come from outside tools, Python's
 * struct and mkimage, so their headers do not depend on the code under test. Each test has the
 * fixture plug in and open a model, calls a download function, then reads the recorded blocks,
 * reports or control requests back from the model. Some tests make several downloads on the same
 * open device, which the fixture closes before it calls stop().
 */
#include "support/bytes.h"
#include "support/python.h"
#include "support/temporary_directory.h"
#include "usb_test_support.h"
#include "usbsim/controller_models.h"
#include "usbsim/function_device.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Zorvan::Test;
using namespace Zorvan::Test::UsbSim;
using namespace std::chrono_literals;

namespace {

// Takes two digits at a time, so "0a1f" becomes 10 and 31. A single character left at the end,
// such as a newline, is dropped.
std::vector<uint8_t> fromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

void recordProgress(void* fractions, double fraction) {
  static_cast<std::vector<double>*>(fractions)->push_back(fraction);
}

// An SPL image of size bytes whose image vector table (made with Python's
// struct) names its own load address.
std::vector<uint8_t> makeSpl(size_t size, uint32_t self, uint8_t tag = 0xD1, uint32_t dcd = 0) {
  // The '<' packs without padding: 1 + 2 + 1 + 7 * 4 = 32 bytes, with dcd at offset 12 and self at
  // offset 20. The word at offset 4 is self + 0x1000, so a jump there instead of to self is
  // noticed. A size below 32 still gives the whole table.
  const std::string script = R"(
import struct, sys
size, self, tag, dcd = map(int, sys.stdin.read().split())
table = struct.pack('<BHBIIIIIII', tag, 0x2000, 0x40, self + 0x1000, 0, dcd, self + 0x2c, self, 0, 0)
body = bytes((i * 13 + 5) & 0xff for i in range(size - len(table)))
sys.stdout.write((table + body).hex())
)";
  return fromHex(runPython(script, std::to_string(size) + " " + std::to_string(self) + " " +
                                     std::to_string(tag) + " " + std::to_string(dcd)));
}

// A U-Boot image with its legacy header, made by mkimage.
std::vector<uint8_t> makeUboot(size_t payloadSize, uint32_t load) {
  const TemporaryDirectory directory;
  const auto payload = randomBytes(payloadSize, 11);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes
  // payload.bin before mkimage reads it.
  std::ofstream(directory.file("payload.bin"), std::ios::binary)
    .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X", load);
  // Load address and entry point get the same value. The payload stays uncompressed, so the image
  // is payloadSize + 64 bytes long.
  runCommand("mkimage -A arm -O u-boot -T firmware -C none -a " + std::string(address) + " -e " +
             address + " -n test -d " + directory.file("payload.bin") + " " +
             directory.file("u-boot.img") + " >/dev/null");
  std::ifstream in(directory.file("u-boot.img"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

class FirmwareDownload : public UsbSimTest {
protected:
  void SetUp() override { start(); }

  void TearDown() override {
    // The check lets a test that never got a device end without a second failure from the close.
    if (device != nullptr) {
      EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
    }
    device = nullptr;
    stop();
  }

  // The simulated device and the test share the model, so the test can set its answers and read
  // its records. EXPECT is used because ASSERT needs a function returning void; after a failed
  // open the test therefore goes on.
  template <typename Model>
  std::shared_ptr<Model> open(std::shared_ptr<Model> model) {
    plugListed(std::make_shared<FunctionDevice>(model));
    EXPECT_EQ(openFirst(&device, &events), ZORVAN_USB_STATUS_SUCCESS);
    return model;
  }

  std::shared_ptr<DfuModel> openDfu() {
    return open(std::make_shared<DfuModel>(familyVendorId, 0x0D00));
  }

  zorvan_usb_device* device = nullptr;
  // Must outlive the open device, which is given its address; TearDown() closes the device before
  // the members are destroyed.
  Recorder<DeviceEvent> events;
};

TEST_F(FirmwareDownload, DfuSendsNumberedBlocksAndReportsProgress) {
  const auto dfu = openDfu();
  const auto payload = randomBytes(10'000, 5);
  std::vector<double> fractions;
  ASSERT_EQ(zorvan_usb_dfu_download(device, payload.data(), payload.size(), &recordProgress,
                                    &fractions),
            ZORVAN_USB_STATUS_SUCCESS);
  const auto blocks = dfu->blocks();
  ASSERT_EQ(blocks.size(), 4u);
  std::vector<uint8_t> received;
  // 10,000 bytes make two full blocks and a rest of 1808; the empty fourth block marks the end of
  // the download.
  const size_t sizes[] = {4096, 4096, 1808, 0};
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[i].number, i);
    EXPECT_EQ(blocks[i].data.size(), sizes[i]);
    received.insert(received.end(), blocks[i].data.begin(), blocks[i].data.end());
  }
  EXPECT_EQ(received, payload);
  // One call per data block with the share sent so far, 4096 / 10000 = 0.4096 first. The empty
  // block adds no call.
  EXPECT_EQ(fractions, (std::vector<double>{0.4096, 0.8192, 1.0}));
  EXPECT_EQ(dfu->statusTimes().size(), 4u);

  // Without a progress callback, and with arguments that name nothing.
  EXPECT_EQ(zorvan_usb_dfu_download(device, payload.data(), 10, nullptr, nullptr),
            ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_usb_dfu_download(device, nullptr, 10, nullptr, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_dfu_download(device, payload.data(), 0, nullptr, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_dfu_download(nullptr, payload.data(), 10, nullptr, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
}

TEST_F(FirmwareDownload, DfuPollsABusyDeviceAfterItsPollTimeout) {
  const auto dfu = openDfu();
  dfu->queueStatus({.status = 0, .pollTimeoutMs = 20, .state = 4});
  const auto payload = randomBytes(100, 6);
  ASSERT_EQ(zorvan_usb_dfu_download(device, payload.data(), payload.size(), nullptr, nullptr),
            ZORVAN_USB_STATUS_SUCCESS);
  const auto times = dfu->statusTimes();
  // The data block is asked about twice, busy and then ready, and the empty block once. The device
  // named the 20 ms in its first answer, so they must pass before the second request.
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], 20ms);
}

TEST_F(FirmwareDownload, DfuErrorStateEndsTheDownloadAfterThatBlock) {
  const auto dfu = openDfu();
  dfu->queueStatus({});
  // The second block is answered with the DFU error state, 10. The remaining 1808 bytes and the
  // empty block must not follow, which leaves two blocks instead of four.
  dfu->queueStatus({.status = 0x0A, .pollTimeoutMs = 0, .state = 10});
  const auto payload = randomBytes(10'000, 7);
  EXPECT_EQ(zorvan_usb_dfu_download(device, payload.data(), payload.size(), nullptr, nullptr),
            ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(dfu->blocks().size(), 2u);
}

// Slow: a device that stays busy is given up after ten seconds.
TEST_F(FirmwareDownload, DISABLED_DfuDeviceThatStaysBusyTimesOut) {
  const auto dfu = openDfu();
  // The largest poll timeout that fits the three bytes of a DFU status, about 4.7 hours, so only
  // the library's own limit can end this wait in time.
  dfu->setDefaultStatus({.status = 0, .pollTimeoutMs = 0xFFFFFF, .state = 4});
  const auto payload = randomBytes(100, 8);
  EXPECT_EQ(zorvan_usb_dfu_download(device, payload.data(), payload.size(), nullptr, nullptr),
            ZORVAN_USB_STATUS_TIMEOUT);
  EXPECT_EQ(dfu->blocks().size(), 1u);
}

TEST_F(FirmwareDownload, SplIsWrittenInFullReportsAndStartedAtItsOwnAddress) {
  const auto imx = open(std::make_shared<Imx7Model>());
  const uint32_t self = 0x00911000;
  const auto image = makeSpl(2500, self);
  ASSERT_EQ(zorvan_usb_imx7_load_firmware_spl(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(imx->memory(self, image.size()), image);
  EXPECT_EQ(imx->jumpedTo(), self);
  const auto reports = imx->dataReports();
  ASSERT_EQ(reports.size(), 3u);
  // A report is its id and 1024 data bytes, at full size even when less of the image is left.
  for (const auto& report : reports) {
    EXPECT_EQ(report.size(), 1025u);
    EXPECT_EQ(report[0], 2);
  }
  // 2500 - 2 * 1024 = 452 image bytes follow the id in the last report; the other 572 are zeros.
  EXPECT_TRUE(std::all_of(reports[2].begin() + 1 + 452, reports[2].end(),
                          [](uint8_t b) { return b == 0; }));
  // Error status, write file, three data reports, jump.
  const auto requests = imx->controlRequests();
  ASSERT_EQ(requests.size(), 6u);
  // Each one is a HID SET_REPORT to the interface, and the low byte of value repeats the report id
  // that starts the data.
  for (const auto& r : requests) {
    EXPECT_EQ(r.setup.requestType, 0x21);
    EXPECT_EQ(r.setup.request, 9);
    EXPECT_EQ(r.setup.value, 0x0200 | r.out[0]);
  }
  // Address and length are big-endian: 00 91 10 00 is self, and 09 C4 is 2500, the image size
  // without the padding.
  EXPECT_EQ(requests[1].out, (std::vector<uint8_t>{1, 4, 4, 0x00, 0x91, 0x10, 0x00, 0, 0, 0, 0x09,
                                                   0xC4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(requests[5].out, (std::vector<uint8_t>{1, 0x0B, 0x0B, 0x00, 0x91, 0x10, 0x00, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FirmwareDownload, UbootIsWrittenWithItsHeaderInFrontOfTheLoadAddress) {
  const auto imx = open(std::make_shared<Imx7Model>());
  const uint32_t load = 0x87800000;
  const auto image = makeUboot(3000, load);
  ASSERT_EQ(image.size(), 3064u);
  ASSERT_EQ(zorvan_usb_imx7_load_firmware_uboot(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_SUCCESS);
  // The payload belongs at the load address, so the header goes in front of it: 0x87800000 - 64 =
  // 0x877FFFC0, which is also the jump target.
  EXPECT_EQ(imx->memory(load - 64, image.size()), image);
  EXPECT_EQ(imx->jumpedTo(), load - 64);
  const auto requests = imx->controlRequests();
  ASSERT_FALSE(requests.empty());
  // A standard request for the HID report descriptor (type 0x22) comes before the commands here.
  EXPECT_EQ(requests[0].setup.requestType, 0x80);
  EXPECT_EQ(requests[0].setup.request, 6);
  EXPECT_EQ(requests[0].setup.value, 0x2200);
  EXPECT_EQ(requests[0].setup.length, 76);
}

TEST_F(FirmwareDownload, AStatusAfterTheJumpMeansTheImageWasRefused) {
  const auto imx = open(std::make_shared<Imx7Model>());
  const auto image = makeSpl(100, 0x00910000);
  imx->answerAfterJump(true);
  EXPECT_EQ(zorvan_usb_imx7_load_firmware_spl(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  // The same open device is used again, so a refused image must not block the next load.
  imx->answerAfterJump(false);
  EXPECT_EQ(zorvan_usb_imx7_load_firmware_spl(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_SUCCESS);
}

TEST_F(FirmwareDownload, CommandsAreSentUpToFiveTimes) {
  const auto imx = open(std::make_shared<Imx7Model>());
  const auto image = makeSpl(100, 0x00910000);
  // Four refusals leave the fifth attempt to get through; five use up every attempt.
  imx->refuseReports(4);
  EXPECT_EQ(zorvan_usb_imx7_load_firmware_spl(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_SUCCESS);
  imx->refuseReports(5);
  EXPECT_EQ(zorvan_usb_imx7_load_firmware_spl(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_UNKNOWN_ERROR);
}

TEST_F(FirmwareDownload, BadImagesAreRefusedBeforeAnyTransfer) {
  const auto imx = open(std::make_shared<Imx7Model>());
  const auto spl = makeSpl(100, 0x00910000);
  auto badTag = spl;
  badTag[0] = 0xD2;
  const auto withDcd = makeSpl(100, 0x00910000, 0xD1, 0x00910400);
  const std::vector<uint8_t> shortSpl(spl.begin(), spl.begin() + 31);
  const auto uboot = makeUboot(100, 0x87800000);
  auto badMagic = uboot;
  // Changes only the last of the four magic bytes, so comparing fewer than four would let the
  // image pass.
  badMagic[3] ^= 1;
  const std::vector<uint8_t> shortUboot(uboot.begin(), uboot.begin() + 63);
  // 0x20 is less than the 64 header bytes, so load - 64 would wrap around.
  const auto lowLoad = makeUboot(100, 0x20);
  // The entries refer to the vectors above without copying them, so those must stay alive until
  // the loop is done.
  const struct {
    const char* name;
    const std::vector<uint8_t>& image;
    bool uboot;
  } cases[] = {
    {"tag", badTag, false},          {"configuration data", withDcd, false},
    {"short table", shortSpl, false}, {"magic", badMagic, true},
    {"short header", shortUboot, true}, {"load address below the header", lowLoad, true},
  };
  for (const auto& c : cases) {
    const auto load = c.uboot ? &zorvan_usb_imx7_load_firmware_uboot
                              : &zorvan_usb_imx7_load_firmware_spl;
    EXPECT_EQ(load(device, c.image.data(), c.image.size()), ZORVAN_USB_STATUS_UNKNOWN_ERROR)
      << c.name;
  }
  EXPECT_EQ(zorvan_usb_imx7_load_firmware_spl(device, nullptr, 100),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_imx7_load_firmware_uboot(device, uboot.data(), 0),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  // Covers all refusals above at once: not even the descriptor request of the U-Boot load may have
  // been sent.
  EXPECT_TRUE(imx->controlRequests().empty());

  EXPECT_EQ(zorvan_usb_lpc4370_load_firmware(device, spl.data(), spl.size()),
            ZORVAN_USB_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_usb_lpc4370_load_firmware(device, nullptr, spl.size()),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
}
