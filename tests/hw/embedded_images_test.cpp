/*
 * Checks the compressed images built into the library together with those made for the tests. Each
 * entry pairs a name with an image that knows its compressed bytes and both its sizes. The tests
 * compare compressed sizes with a fixed table, inflate every image and check the length, and last
 * hand both forms to a Python script whose report must match word for word.
 */
#include "support/child_process.h"
#include "support/python.h"
#include "support/temporary_directory.h"
#include "usb/compressed_image.h"
#include "usb/images/images.h"
#include "usb/images/test_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The library's images come first, then the test images. The report expected further down relies
// on this order.
std::vector<NamedImage> everyImage() {
  std::vector<NamedImage> images(std::begin(allImages), std::end(allImages));
  images.insert(images.end(), std::begin(allTestImages), std::end(allTestImages));
  return images;
}

// The compressed sizes the instruments' images have.
TEST(EmbeddedImages, CompressToTheirPrescribedSizes) {
  const std::map<std::string, uint32_t> compressed = {
    {"imageFpgaKXA8", 17439},      {"imageFpgaKXA12", 19179},     {"imageFpgaKXA14", 19999},
    {"imageFpgaKXA16", 20440},     {"imageFx2FirmwareKXA", 7927}, {"imageFpgaKXBClock0", 42365},
    {"imageFpgaKXBClock1", 41754}, {"imageFx2FirmwareKXB", 7601}, {"imageFpgaKXP", 14902},
    {"imageFx2FirmwareKXP", 6789}, {"imageFpgaPLA", 23998},       {"imageFx2FirmwarePLA", 7267},
    {"imageFpgaKXC", 149353},      {"imageFx2FirmwareKXC", 9531},
  };
  for (const NamedImage& named : allImages) {
    // Images that the table does not list are passed over; the KXF ones, for example, have no
    // prescribed size here.
    const auto size = compressed.find(named.name);
    if (size != compressed.end()) {
      EXPECT_EQ(named.image->compressedSize, size->second) << named.name;
    }
  }
}

TEST(EmbeddedImages, EveryImageInflatesWhole) {
  for (const NamedImage& named : everyImage()) {
    SCOPED_TRACE(named.name);
    // The length actually produced must equal the size that the image states for itself.
    EXPECT_EQ(inflateImage(*named.image).size(), named.image->inflatedSize);
  }
}

// Python's zlib and intelhex, and a reader of the containers written from
// their description, read what the library inflates.
TEST(EmbeddedImages, OutsideReadersAcceptEveryContainer) {
  TemporaryDirectory folder;
  std::string names;
  for (const NamedImage& named : everyImage()) {
    const CompressedImage& image = *named.image;
    // The script gets the compressed bytes untouched as .z and the library's own result as .bin,
    // under the same name.
    writeFile(folder.file(std::string(named.name) + ".z"), image.data, image.compressedSize);
    const std::vector<uint8_t> inflated = inflateImage(image);
    writeFile(folder.file(std::string(named.name) + ".bin"), inflated.data(), inflated.size());
    // The leading space lets the names follow the folder path directly as separate arguments, so a
    // name must not contain a space.
    names += std::string(" ") + named.name;
  }
  const std::string report = runCommand(
    "/usr/bin/python3 " + testDataPath("hw/embedded_images_check.py") + " " + folder.path + names);
  // One row per image in the order of the names passed. In each fpga row the payload is 16 less
  // than the first number, as in 59215 and 59199.
  const std::string expected =
    "imageFpgaKXA8 59215 fpga family 2 role 8 payload 59199\n"
    "imageFpgaKXA12 59215 fpga family 2 role 12 payload 59199\n"
    "imageFpgaKXA14 59215 fpga family 2 role 14 payload 59199\n"
    "imageFpgaKXA16 59215 fpga family 2 role 16 payload 59199\n"
    "imageFx2FirmwareKXA 10766 fx2 family 2 variant 0 version 2.2.39.0\n"
    "imageFpgaKXBClock0 65807 fpga family 3 role 0 payload 65791\n"
    "imageFpgaKXBClock1 65342 fpga family 3 role 1 payload 65326\n"
    "imageFx2FirmwareKXB 10504 fx2 family 3 variant 0 version 2.2.39.0\n"
    "imageFpgaKXP 30831 fpga family 6 role 0 payload 30815\n"
    "imageFx2FirmwareKXP 9564 fx2 family 6 variant 0 version 2.2.39.0\n"
    "imageFpgaPLA 35987 fpga family 1 role 0 payload 35971\n"
    "imageFx2FirmwarePLA 10292 fx2 family 1 variant 0 version 2.2.39.0\n"
    "imageFpgaKXC 230913 fpga family 4 role 0 payload 230897\n"
    "imageFx2FirmwareKXC 13987 fx2 family 4 variant 0 version 2.2.39.0\n"
    "imageFx3FirmwareKXF 156140 fx3 family 5 variant 0 version 1.1.8.0\n"
    "imageFx3FirmwareKXFAlternative 156140 fx3 family 5 variant 1 version 1.1.8.0\n"
    "imageFpgaKXF 455308 fpga family 5 role 0 payload 455292\n"
    "imageBusyBeeKXFFrontEnd 2918 busybee version 2.0.2.0\n"
    "imageBusyBeeKXFFifth 3399 busybee version 1.0.1.0\n"
    "testImageFx2Firmware2_2_38 4096 fx2 family 2 variant 0 version 2.2.38.0\n"
    "testImageFx2Firmware2_2_40 4096 fx2 family 2 variant 0 version 2.2.40.0\n"
    "testImageFx2Firmware2_3_0 4096 fx2 family 2 variant 0 version 2.3.0.0\n";
  // The report is compared as a whole, so a missing, extra or reordered row fails as well.
  EXPECT_EQ(report, expected);
}

}  // namespace
