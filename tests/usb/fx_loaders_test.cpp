/*
 * Loads firmware into simulated FX2 and FX3 controllers and checks both the control requests sent
 * and the memory they leave behind. Python scripts make the images, and for the FX2 they also give
 * the expected memory, which is thus independent of the library's parser. The expected order of
 * FX2 requests is rebuilt here with that parser. The fixture plugs in and opens a model, the test
 * calls a loader, and the model then hands out what it recorded. Models also get a successor
 * device, which takes their place in the device list after a renumeration or an FX3 start.
 */
#include "fx2_second_stage_loader.h"
#include "intel_hex_parser.h"
#include "support/python.h"
#include "usb_test_support.h"
#include "usbsim/controller_models.h"
#include "usbsim/function_device.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace Zorvan::Test;
using namespace Zorvan::Test::UsbSim;

namespace {

// Address of the FX2 control register: writing 1 holds the processor in reset and writing 0 lets
// it run.
constexpr uint16_t cpucs = 0xE600;
constexpr uint16_t successorProduct = 0x0321;

// An FX2 image made by intelhex: its records in binary form and the
// memory intelhex reads from them.
struct Fx2Image {
  std::vector<uint8_t> records;
  std::map<uint16_t, uint8_t> memory;
};

// Writes the segments (address, length) with seeded bytes as Intel HEX
// text of records up to 64 bytes long.
Fx2Image makeFx2Image(const std::vector<std::pair<unsigned, unsigned>>& segments) {
  std::string script = R"(
import io, random, sys
from intelhex import IntelHex
random.seed(7)
ih = IntelHex()
for line in sys.stdin.read().split():
    address, length = map(int, line.split(','))
    for i in range(length):
        ih[address + i] = random.randrange(256)
text = io.StringIO()
ih.write_hex_file(text, byte_count=64)
print(text.getvalue().strip())
print('MEMORY')
reread = IntelHex(io.StringIO(text.getvalue()))
for address in reread.addresses():
    print(address, reread[address])
)";
  std::string input;
  for (auto [address, length] : segments)
    input += std::to_string(address) + "," + std::to_string(length) + "\n";
  std::istringstream out(runPython(script, input));
  Fx2Image image;
  std::string line;
  while (std::getline(out, line) && line != "MEMORY") {
    // Starts at 1 to skip the colon of each line, so a record is stored as length, two address
    // bytes, type, data and checksum.
    for (size_t i = 1; i + 1 < line.size(); i += 2)
      image.records.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
  }
  unsigned address = 0;
  unsigned value = 0;
  // Ends when no further pair can be read, at the end of the output.
  while (out >> address >> value)
    image.memory[static_cast<uint16_t>(address)] = static_cast<uint8_t>(value);
  return image;
}

// Gives the model the data records of the built-in loader as (address, data) pairs. Type 1 is the
// end-of-file record, which holds no program bytes.
ProgramRecords secondStageLoaderRecords() {
  const auto bytes = Zorvan::Usb::fx2SecondStageLoader();
  ProgramRecords program;
  for (const auto& record : Zorvan::parseIntelHexRecords(bytes.data(), bytes.size())) {
    if (record.type == 1)
      break;
    program.emplace_back(record.address, record.data);
  }
  return program;
}

// The model gets this function as the device that follows it. Only its product id differs from
// what the tests look for otherwise, so waiting for successorProduct shows that the change has
// happened.
std::shared_ptr<UsbFunction> successorDevice() {
  return std::make_shared<DescribedFunction>(
    DeviceDescription{.vendorId = familyVendorId, .productId = successorProduct, .endpoints = {}});
}

// A control request in the short form the order tests compare.
struct Request {
  uint8_t request;
  uint16_t value;
  uint16_t index;
  std::vector<uint8_t> data;
  bool operator==(const Request&) const = default;
};

std::vector<Request> requestsOf(const UsbFunction& device) {
  std::vector<Request> requests;
  for (const ReceivedControl& c : device.controlRequests())
    requests.push_back({c.setup.request, c.setup.value, c.setup.index, c.out});
  return requests;
}

Request cpucsWrite(uint8_t value) { return {0xA0, cpucs, 0, {value}}; }

// The requests a correct load sends for the records, in order.
std::vector<Request> expectedFx2Requests(const std::vector<uint8_t>& image) {
  const auto loader = Zorvan::Usb::fx2SecondStageLoader();
  std::vector<Request> expected{cpucsWrite(1)};
  for (const auto& record : Zorvan::parseIntelHexRecords(loader.data(), loader.size())) {
    if (record.type == 1)
      break;
    expected.push_back({0xA0, record.address, 0, record.data});
  }
  expected.push_back(cpucsWrite(0));
  auto records = Zorvan::parseIntelHexRecords(image.data(), image.size());
  // Without an end-of-file record, find_if gives end() and nothing is erased, which also covers
  // the empty image.
  auto end = std::find_if(records.begin(), records.end(), [](auto& r) { return r.type == 1; });
  records.erase(end, records.end());
  for (const auto& record : records) {
    // The start address alone decides. A 64-byte record at 0x2FE0 goes out whole as 0xA0 although
    // it reaches 0x301F, while one at 0x3020 goes out as 0xA3.
    if (record.address > 0x2FFF)
      expected.push_back({0xA3, record.address, 0, record.data});
  }
  expected.push_back(cpucsWrite(1));
  for (const auto& record : records) {
    if (record.address <= 0x2FFF)
      expected.push_back({0xA0, record.address, 0, record.data});
  }
  expected.push_back(cpucsWrite(0));
  return expected;
}

}  // namespace

class FxLoader : public UsbSimTest {
protected:
  void SetUp() override { start(); }

  // Runs after failed loads and after the device has gone as well; closing must succeed in those
  // cases too.
  void TearDown() override {
    if (device != nullptr) {
      EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
    }
    device = nullptr;
    stop();
  }

  // Model and test share ownership, so the requests can still be read after the simulated device
  // has left the bus.
  template <typename Model>
  std::shared_ptr<Model> open(std::shared_ptr<Model> model) {
    plugListed(std::make_shared<FunctionDevice>(model));
    EXPECT_EQ(openFirst(&device, &events), ZORVAN_USB_STATUS_SUCCESS);
    return model;
  }

  std::shared_ptr<Fx2Model> openFx2() {
    return open(std::make_shared<Fx2Model>(secondStageLoaderRecords(), successorDevice()));
  }

  zorvan_usb_device* device = nullptr;
  Recorder<DeviceEvent> events;
};

TEST_F(FxLoader, Fx2LoadSendsEveryRecordInOrderAndFillsMemoryAsIntelhexReadsIt) {
  const auto fx2 = openFx2();
  // The segment at 0x2FE0 crosses the 0x3000 limit between the two kinds of write, and the one at
  // 0xC123 starts at an odd address.
  const Fx2Image image =
    makeFx2Image({{0x0000, 300}, {0x1000, 64}, {0x2FE0, 80}, {0x4000, 1000}, {0xC123, 77}});
  ASSERT_EQ(zorvan_usb_fx2_load_firmware(device, image.records.data(), image.records.size()),
            ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(requestsOf(*fx2), expectedFx2Requests(image.records));
  const auto memory = fx2->memory();
  // Looks only at addresses the image sets, because the second-stage loader's own bytes may remain
  // elsewhere.
  for (auto [address, value] : image.memory)
    ASSERT_EQ(memory[address], value) << address;
  EXPECT_FALSE(fx2->heldInReset());
}

TEST_F(FxLoader, Fx2ImageInsideInternalRamNeedsNoSecondStageRequests) {
  const auto fx2 = openFx2();
  // The second segment ends at 0x2FFF, the last address that needs no second stage.
  Fx2Image image = makeFx2Image({{0x0100, 200}, {0x2F00, 256}});
  // A record behind the end-of-file record is not part of the image.
  const std::vector<uint8_t> trailing = {0x01, 0x05, 0x00, 0x00, 0xAB, 0x4F};
  image.records.insert(image.records.end(), trailing.begin(), trailing.end());
  ASSERT_EQ(zorvan_usb_fx2_load_firmware(device, image.records.data(), image.records.size()),
            ZORVAN_USB_STATUS_SUCCESS);
  const auto requests = requestsOf(*fx2);
  EXPECT_EQ(requests, expectedFx2Requests(image.records));
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.request == 0xA3; }), 0);
  // 0x0500 lies in neither segment, so the byte must be 0 and not the 0xAB of the trailing record.
  EXPECT_EQ(fx2->memory()[0x0500], image.memory.count(0x0500) ? image.memory.at(0x0500) : 0);
}

TEST_F(FxLoader, Fx2MalformedImagesSendNothing) {
  const auto fx2 = openFx2();
  const Fx2Image image = makeFx2Image({{0x0000, 100}});
  std::vector<uint8_t> badChecksum = image.records;
  // Byte 20 is a data byte of the first record, after its four header bytes, so the checksum no
  // longer fits.
  badChecksum[20] ^= 0x01;
  // The first record takes 4 + 64 + 1 = 69 bytes, so 30 bytes end inside its data.
  const std::vector<uint8_t> truncated(image.records.begin(), image.records.begin() + 30);
  for (const auto& bytes : {badChecksum, truncated}) {
    EXPECT_EQ(zorvan_usb_fx2_load_firmware(device, bytes.data(), bytes.size()),
              ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  }
  // A null pointer is refused only together with a size; null and 0 is the valid empty image used
  // below.
  EXPECT_EQ(zorvan_usb_fx2_load_firmware(device, nullptr, 10), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_fx2_load_firmware(nullptr, image.records.data(), image.records.size()),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_TRUE(fx2->controlRequests().empty());

  // An empty image still runs every step.
  ASSERT_EQ(zorvan_usb_fx2_load_firmware(device, nullptr, 0), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(requestsOf(*fx2), expectedFx2Requests({}));
}

TEST_F(FxLoader, AStallEndsTheFx2LoadWhereItHappened) {
  const auto fx2 = openFx2();
  const Fx2Image image = makeFx2Image({{0x0000, 300}, {0x4000, 1000}});
  const auto expected = expectedFx2Requests(image.records);
  const size_t secondStage = static_cast<size_t>(
    std::find_if(expected.begin(), expected.end(), [](auto& r) { return r.request == 0xA3; }) -
    expected.begin());
  // Requests are counted from 0, so this stalls the third 0xA3 write. The 1000 bytes at 0x4000
  // make 16 records, enough for it to exist.
  fx2->stallRequest(secondStage + 2);
  EXPECT_EQ(zorvan_usb_fx2_load_firmware(device, image.records.data(), image.records.size()),
            ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  // The stalled request is recorded too, hence + 3. Nothing follows it, not even a write that lets
  // the processor run again.
  EXPECT_EQ(requestsOf(*fx2),
            std::vector<Request>(expected.begin(),
                                 expected.begin() + static_cast<ptrdiff_t>(secondStage + 3)));
}

TEST_F(FxLoader, Fx2ResetAndRenumerate) {
  // Created before the device is plugged in, so that it also hears of the FX2's arrival.
  ListListener listener;
  const auto fx2 = openFx2();
  ASSERT_EQ(zorvan_usb_fx2_reset(device), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(requestsOf(*fx2), (std::vector<Request>{cpucsWrite(1), cpucsWrite(0)}));

  ASSERT_EQ(zorvan_usb_fx2_renumerate(device), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(requestsOf(*fx2).back(), (Request{0xD2, 0, 0, {}}));
  ASSERT_TRUE(waitForList([](const std::vector<ListedItem>& items) {
    return items.size() == 1 && items[0].vendorId == familyVendorId &&
           items[0].productId == successorProduct;
  }));
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_EQ(numbers(events.values()), std::vector<uint32_t>{ZORVAN_USB_DEVICE_EVENT_REMOVED});
  // The handle stays usable after the removal: calls answer with a status, and TearDown() still
  // closes it.
  EXPECT_EQ(zorvan_usb_fx2_reset(device), ZORVAN_USB_STATUS_DEVICE_REMOVED);
  ASSERT_TRUE(listener.events.waitForCount(3));  // the FX2 came, went, its successor came
  const auto seen = listener.events.values();
  EXPECT_EQ(seen[seen.size() - 2].kind, ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED);
  EXPECT_EQ(seen.back().kind, ZORVAN_USB_DEVICE_LIST_EVENT_ADDED);
  EXPECT_EQ(seen.back().item.productId, successorProduct);
}

namespace {

// An FX3 boot image made with Python's struct: sections of (words,
// address), then the end section with the entry point and the checksum.
std::vector<uint32_t> makeFx3Image(const std::vector<std::pair<unsigned, uint32_t>>& sections,
                                   uint32_t entry) {
  // The checksum adds up the data words only, modulo 2^32, without counts, addresses or entry.
  // Sections of 4 and 2 words give 1 + (2 + 4) + (2 + 2) + 3 = 14 words.
  const std::string script = R"(
import random, struct, sys
random.seed(3)
lines = sys.stdin.read().split()
entry = int(lines[0])
words = [0x0000b0b0]
total = 0
for line in lines[1:]:
    count, address = map(int, line.split(','))
    data = [random.randrange(1 << 32) for _ in range(count)]
    total = (total + sum(data)) & 0xffffffff
    words += [count, address] + data
words += [0, entry, total]
sys.stdout.write(struct.pack('<%dI' % len(words), *words).hex())
)";
  std::string input = std::to_string(entry) + "\n";
  for (auto [count, address] : sections)
    input += std::to_string(count) + "," + std::to_string(address) + "\n";
  const std::string hexText = runPython(script, input);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hexText.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hexText.substr(i, 2), nullptr, 16)));
  std::vector<uint32_t> words(bytes.size() / 4);
  // The script packs little-endian words and they are copied unchanged, so the host must be
  // little-endian as well.
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

}  // namespace

TEST_F(FxLoader, Fx3LoadWritesPiecesOf2048BytesAndStartsAtTheEntry) {
  ListListener listener;
  const auto fx3 = open(std::make_shared<Fx3Model>(successorDevice()));
  const uint32_t entry = 0x40000100;
  const std::vector<uint32_t> image =
    makeFx3Image({{1000, 0x40000000}, {512, 0x4001FF00}, {3, 0x10000010}}, entry);
  ASSERT_EQ(zorvan_usb_fx3_load_firmware(device, image.data(), image.size()),
            ZORVAN_USB_STATUS_SUCCESS);

  std::vector<std::pair<uint32_t, size_t>> pieces;
  // The 32-bit address is split over the setup packet, its high half in index and its low half in
  // value.
  for (const ReceivedControl& c : fx3->controlRequests())
    pieces.emplace_back(uint32_t{c.setup.index} << 16 | c.setup.value, c.out.size());
  // 1000 words are 4000 bytes, sent as 2048 + 1952. 512 words fill one piece exactly, with no
  // empty piece after it, which matters because a request without data is the start at the entry.
  const std::vector<std::pair<uint32_t, size_t>> expected = {
    {0x40000000, 2048}, {0x40000800, 1952}, {0x4001FF00, 2048}, {0x10000010, 12}, {entry, 0}};
  EXPECT_EQ(pieces, expected);
  EXPECT_EQ(fx3->startedAt(), entry);

  const auto memory = fx3->memory();
  // Skips the header word, then goes from section to section until the count of 0 that opens the
  // end section.
  size_t position = 1;
  while (image[position] != 0) {
    const uint32_t count = image[position];
    const uint32_t address = image[position + 1];
    for (uint32_t i = 0; i < count * 4; ++i) {
      uint8_t expectedByte = 0;
      std::memcpy(&expectedByte, reinterpret_cast<const uint8_t*>(&image[position + 2]) + i, 1);
      ASSERT_EQ(memory.at(address + i), expectedByte);
    }
    position += count + 2;
  }
  // Nothing besides the 6060 bytes of the sections may have been written.
  EXPECT_EQ(memory.size(), (1000u + 512u + 3u) * 4);
  ASSERT_TRUE(waitForList([](const std::vector<ListedItem>& items) {
    return items.size() == 1 && items[0].productId == successorProduct;
  }));
}

TEST_F(FxLoader, Fx3MalformedImagesSendNothing) {
  const auto fx3 = open(std::make_shared<Fx3Model>(successorDevice()));
  const std::vector<uint32_t> good = makeFx3Image({{4, 0x100}, {2, 0x200}}, 0x100);
  // Words: header, 4, 0x100, d*4, 2, 0x200, d*2, 0, 0x100, checksum.
  ASSERT_EQ(good.size(), 14u);
  std::vector<uint32_t> badChecksum = good;
  badChecksum.back() ^= 1;
  std::vector<uint32_t> tooLong = good;
  // Word 7 is the count of the second section; 100 words reach far past the 14 of the image.
  tooLong[7] = 100;
  const struct {
    const char* name;
    std::vector<uint32_t> words;
  } cases[] = {
    {"bad checksum", badChecksum},
    {"no end section", {good.begin(), good.begin() + 11}},
    {"no checksum word", {good.begin(), good.begin() + 13}},
    {"ends inside a section header", {good.begin(), good.begin() + 8}},
    {"section past the end", tooLong},
    {"header only", {good.begin(), good.begin() + 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zorvan_usb_fx3_load_firmware(device, c.words.data(), c.words.size()),
              ZORVAN_USB_STATUS_UNKNOWN_ERROR)
      << c.name;
  }
  EXPECT_TRUE(fx3->controlRequests().empty());

  std::vector<uint8_t> shifted(good.size() * 4 + 2);
  std::memcpy(shifted.data() + 2, good.data(), good.size() * 4);
  // The same valid image two bytes off, so only the alignment of the pointer can be the reason for
  // the refusal.
  const auto* unaligned = reinterpret_cast<const uint32_t*>(shifted.data() + 2);
  EXPECT_EQ(zorvan_usb_fx3_load_firmware(device, unaligned, good.size()),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_fx3_load_firmware(device, nullptr, good.size()),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_fx3_load_firmware(device, good.data(), 0),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_TRUE(fx3->controlRequests().empty());
}

TEST(Fx2SecondStageLoader, LiesInInternalRamAndEndsWithAnEndOfFileRecord) {
  const auto bytes = Zorvan::Usb::fx2SecondStageLoader();
  const auto records = Zorvan::parseIntelHexRecords(bytes.data(), bytes.size());
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.back().type, 1);
  // The sum is the address just behind a record, so 0x3000 itself is allowed. The bound lets plain
  // 0xA0 writes place the whole loader before any of it runs.
  for (const auto& record : records)
    EXPECT_LE(record.address + record.data.size(), 0x3000u);
}
