/*
 * Runs the USB library against simulated devices on two kinds of host and checks that both give
 * the same answers. One long scenario plugs an echo model, drives it through control, bulk, pipe
 * and stream calls, and turns each result into a line of text that is compared with a single
 * expected list. Its steps build on one another: data left in an endpoint's queue or an extra
 * event would change what later steps see. The cases after it start from a fresh device and run
 * once per host, with the host's name as the test parameter.
 */
#include "usb_test_support.h"

#include "support/python.h"

#include "usbsim/inprocess/hosts.h"
#include "usbsim/model/fault_plan.h"
#include "usbsim/model/usb_function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace Zorvan::Test::UsbSim;

namespace {

// Bit 7 of a USB endpoint address marks the IN direction, so the host reads from 0x81, 0x83 and
// 0x85 and writes to 0x02.
constexpr uint16_t kEchoProductId = 0x7400;
constexpr uint8_t kReplyEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;
constexpr uint8_t kPipeEndpoint = 0x83;
constexpr uint8_t kStreamEndpoint = 0x85;

// Answers vendor requests, and what the host writes comes back on 0x81.
// Like every model it keeps its port only from attached() to detached():
// off the bus it echoes nothing.
class EchoModel : public UsbFunction {
public:
  DeviceDescription description() const override {
    return {.vendorId = familyVendorId,
            .productId = kEchoProductId,
            .bcdUSB = 0x0200,
            .deviceClass = 0,
            .endpoints = {{.address = kReplyEndpoint}, {.address = kOutEndpoint},
                          {.address = kPipeEndpoint}, {.address = kStreamEndpoint}}};
  }
  // Returns as many bytes as the request asked for, each 0x42, which the expected log shows as 66.
  // The count lets a test tell a request that reached the model from one the library turned down
  // itself.
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>&) override {
    ++controls;
    return {.status = 0, .data = std::vector<uint8_t>(setup.length, 0x42), .accepted = {}};
  }
  Reply out(uint8_t, const std::vector<uint8_t>& data) override {
    // The pointer is loaded once, so the check and the call use the same value even if detached()
    // clears m_port in between. The data is dropped when there is no port.
    if (Port* attachedTo = m_port.load())
      attachedTo->queueIn(kReplyEndpoint, data);
    return {};
  }
  void attached(Port& attachedTo) override { m_port = &attachedTo; }
  void detached() override { m_port = nullptr; }

  // The port of the device on the bus, for a test that drives it.
  Port& port() const {
    // A reference cannot stand for a missing port, so a test that drives the model off the bus
    // gets an exception with a clear message.
    Port* attachedTo = m_port.load();
    if (attachedTo == nullptr)
      throw std::logic_error("the echo model is not on the bus");
    return *attachedTo;
  }

  std::atomic<int> controls{0};

private:
  std::atomic<Port*> m_port{nullptr};
};

constexpr uint16_t kColdProductId = 0x7401;
constexpr uint8_t kRestartRequest = 0xA0;

// A controller without its firmware: a vendor request asks the bus twice to
// re-enumerate it as the successor once the answer is out, as a controller
// given its firmware again before it left does.
class RestartingModel : public UsbFunction {
public:
  explicit RestartingModel(std::shared_ptr<UsbFunction> successor)
    : m_successor(std::move(successor)) {}

  DeviceDescription description() const override {
    return {.vendorId = familyVendorId, .productId = kColdProductId, .endpoints = {}};
  }
  // The setup is not looked at, so any control request that reaches the model asks for the change,
  // not just kRestartRequest. Both asks name the same successor, and one device is expected to
  // come of them.
  Reply control(const ControlSetup&, const std::vector<uint8_t>&) override {
    if (Port* attachedTo = m_port.load()) {
      attachedTo->replaceWith(m_successor);
      attachedTo->replaceWith(m_successor);
    }
    return {};
  }
  void attached(Port& attachedTo) override { m_port = &attachedTo; }
  void detached() override { m_port = nullptr; }

private:
  // Shared with the test, which goes on using the successor's model after the swap.
  const std::shared_ptr<UsbFunction> m_successor;
  std::atomic<Port*> m_port{nullptr};
};

std::string joined(const std::vector<uint32_t>& numbers) {
  std::string text;
  for (const uint32_t n : numbers) {
    if (!text.empty())
      text += ' ';
    text += std::to_string(n);
  }
  return text;
}

// The string constructor that repeats takes a single character, so longer pieces such as the
// hundred "07" pairs of the transcript are put together here.
std::string repeated(const std::string& text, size_t count) {
  std::string result;
  for (size_t i = 0; i < count; ++i)
    result += text;
  return result;
}

// Compares from the start of the endless data, so it fits the first buffer of a source that has
// just begun. A size of 0 would pass too, which is why the log gives the size beside the verdict.
bool streamBytesAreCounters(const uint8_t* data, uint64_t size) {
  for (uint64_t i = 0; i < size; ++i) {
    if (data[i] != UsbFunction::endlessByte(i))
      return false;
  }
  return true;
}

// The same steps on either host; what the library answered, as text.
std::vector<std::string> runScenario(Host& host) {
  std::vector<std::string> log;
  auto model = std::make_shared<EchoModel>();
  host.plug(model);
  UsbLibraryScope library;
  zorvan_usb_update_device_list();
  EXPECT_TRUE(waitForList([](const auto& items) { return items.size() == 1; }));
  Recorder<DeviceEvent> events;
  zorvan_usb_device* device = nullptr;
  log.push_back("open " + std::to_string(openFirst(&device, &events)));
  // Nothing below works without a device. The one-line log then differs from the expected list and
  // fails the test.
  if (device == nullptr)
    return log;

  std::vector<uint8_t> buffer(1 << 20);
  // The length field of a USB setup packet has 16 bits, so 0x10000 is one more than it can hold.
  // The library has to refuse the call with -1 and leave the model alone.
  log.push_back("control 0x10000: " +
                std::to_string(zorvan_usb_control_transfer(device, 1, 2, 0, 1, 0, 0,
                                                           buffer.data(), 0x10000)) +
                ", model called " + std::to_string(model->controls.load()));
  log.push_back("control 8: " + std::to_string(zorvan_usb_control_transfer(
                                  device, 1, 2, 0, 1, 0, 0, buffer.data(), 8)) +
                " byte " + std::to_string(buffer[7]));

  // Faults spoil answers alike on both hosts.
  const auto controlWith = [&](FaultRule rule) {
    // The rules are cleared before and after, so each one acts alone and none spoils a later step.
    // Byte 7 is the last of the eight asked for, and zeroing it first shows whether the answer got
    // that far.
    model->faults().clear();
    model->faults().add(rule);
    buffer[7] = 0;
    const int status = zorvan_usb_control_transfer(device, 1, 2, 0, 1, 0, 0, buffer.data(), 8);
    model->faults().clear();
    return std::to_string(status) + " byte " + std::to_string(buffer[7]);
  };
  // A rule that names no action stalls the request, which comes back as -1. The cut one delivers 3
  // of 8 bytes, which gives -14 and leaves byte 7 at 0. The last one succeeds with 0x99 in place
  // of 0x42, logged as 153.
  log.push_back("stalled: " + controlWith({.request = 1, .nth = 1}));
  log.push_back("cut: " + controlWith({.request = 1, .action = FaultRule::Action::Cut,
                                       .count = 3}));
  log.push_back("byte set: " + controlWith({.request = 1, .action = FaultRule::Action::SetByte,
                                            .index = 7, .value = 0x99}));

  // A short first piece ends the read; nothing more is taken from the device.
  model->port().queueIn(kReplyEndpoint, std::vector<uint8_t>(100, 7));
  log.push_back("bulk 1 MiB, 100 bytes there: " +
                std::to_string(zorvan_usb_bulk_read(device, kReplyEndpoint, buffer.data(),
                                                    buffer.size())));
  const uint8_t written[4] = {9, 8, 7, 6};
  log.push_back("bulk write: " + std::to_string(zorvan_usb_bulk_write(device, kOutEndpoint,
                                                                      written, 4)));
  log.push_back("echo read: " +
                std::to_string(zorvan_usb_bulk_read(device, kReplyEndpoint, buffer.data(), 4)) +
                " first " + std::to_string(buffer[0]));
  // The cut changes what the host is told, not what the model gets: the write returns -14, yet all
  // four bytes reach out() and are echoed. The read after it has to drain them, or the next step
  // would find data where it expects none.
  model->faults().add({.target = FaultRule::Target::Out, .endpoint = kOutEndpoint,
                       .firstByte = 1, .action = FaultRule::Action::Cut, .count = 2});
  const uint8_t refused[4] = {1, 2, 3, 4};
  log.push_back("out cut: " + std::to_string(zorvan_usb_bulk_write(device, kOutEndpoint,
                                                                   refused, 4)));
  model->faults().clear();
  // What the model echoed of it.
  zorvan_usb_bulk_read(device, kReplyEndpoint, buffer.data(), 4);
  // With the echo drained nothing is queued on 0x81, so the read ends with -13, the same status as
  // the unanswered control request below.
  log.push_back("nak: " +
                std::to_string(zorvan_usb_bulk_read(device, kReplyEndpoint, buffer.data(), 4)));

  // Faults on IN answers and requests never answered.
  const auto readWith = [&](FaultRule rule) {
    // Target and endpoint are filled in here, so the callers give just the fault itself.
    model->faults().clear();
    rule.target = FaultRule::Target::In;
    rule.endpoint = kReplyEndpoint;
    model->faults().add(rule);
    // An answer is used up even when its fault spoils it, so the stalled 1 2 3 4 does not turn up
    // in the next read. A lost one is followed by 5 6 7 8, and byte 1 is then logged as 6.
    model->port().queueIn(kReplyEndpoint, {1, 2, 3, 4});
    // A lost answer leaves the read to the next one.
    if (rule.action == FaultRule::Action::NoAnswer)
      model->port().queueIn(kReplyEndpoint, {5, 6, 7, 8});
    buffer[1] = 0;
    const int status = zorvan_usb_bulk_read(device, kReplyEndpoint, buffer.data(), 4);
    model->faults().clear();
    // The byte is logged only for a successful read; after a failed one its value is not part of
    // what the hosts must agree on.
    return std::to_string(status) + (status == 0 ? " byte " + std::to_string(buffer[1]) : "");
  };
  log.push_back("in stalled: " + readWith({.nth = 1}));
  log.push_back("in cut: " + readWith({.action = FaultRule::Action::Cut, .count = 1}));
  log.push_back("in byte set: " + readWith({.action = FaultRule::Action::SetByte, .index = 1,
                                            .value = 0x77}));
  log.push_back("in lost: " + readWith({.nth = 1, .action = FaultRule::Action::NoAnswer}));
  model->faults().add({.request = 1, .action = FaultRule::Action::NoAnswer});
  log.push_back("control unanswered: " + std::to_string(zorvan_usb_control_transfer(
                                           device, 1, 2, 0, 1, 0, 0, buffer.data(), 8)));
  model->faults().clear();

  // The first handle is still open, so opening the same device again has to fail with -1, and
  // there is no second handle to close.
  zorvan_usb_device* second = nullptr;
  log.push_back("second open: " + std::to_string(openFirst(&second, &events)));

  log.push_back("pipe: " + std::to_string(zorvan_usb_event_pipe_enable(device, kPipeEndpoint)));
  // Each byte from the pipe arrives as an event with that value, so three bytes make three events.
  // The later waits count on from these three.
  model->port().queueIn(kPipeEndpoint, {1, 2, 3});
  events.waitForCount(3);
  log.push_back("pipe events: " + joined(numbers(events.values())));
  zorvan_usb_event_pipe_disable(device);

  // Four buffers' worth of counters, then the source waits.
  model->port().setEndlessLimit(4096);
  model->port().setEndlessIn(kStreamEndpoint);
  log.push_back("stream: " + std::to_string(zorvan_usb_data_stream_start(device, kStreamEndpoint,
                                                                         1000, 8)));
  // Five more events: one for the start (257) and a 4 for each full buffer. 4096 bytes fill four
  // buffers of 1000, and the remaining 96 complete none.
  events.waitForCount(3 + 5);
  void* data = nullptr;
  uint64_t size = 0;
  const int locked = zorvan_usb_data_stream_buffer_lock(device, &data, &size);
  // The data is looked at only after a successful lock, since the pointer is still null otherwise.
  log.push_back("lock: " + std::to_string(locked) + " size " + std::to_string(size) +
                (locked == 0 && streamBytesAreCounters(static_cast<uint8_t*>(data), size)
                   ? " counters"
                   : " other bytes"));
  zorvan_usb_data_stream_buffer_unlock(device);
  log.push_back("stop: " + std::to_string(zorvan_usb_data_stream_stop(device)));
  // The sixth event of this stream is the stop (258). Waiting for it keeps it ahead of the second
  // stream's events, so the split at 3 + 6 used below is exact.
  events.waitForCount(3 + 6);

  // Pulled out while streaming: removed once, no stream error. The source
  // stops well before the ring could overflow.
  model->port().setEndlessLimit(4096 + 8192);
  zorvan_usb_data_stream_start(device, kStreamEndpoint, 1000, 64);
  // The start of the second stream and at least one more event, so data is flowing before the
  // device goes.
  events.waitForCount(3 + 6 + 2);
  // Unplugged once the source has given all it may, so that the
  // transcript's run of counters is the same on every run.
  EXPECT_TRUE(eventually([&] {
    return model->transcript().fullText().find("in 85 12288 counters@0") != std::string::npos;
  }));
  host.unplug();
  EXPECT_TRUE(eventually([&] {
    const auto all = numbers(events.values());
    return std::count(all.begin(), all.end(), ZORVAN_USB_DEVICE_EVENT_REMOVED) > 0;
  }));
  auto all = numbers(events.values());
  // Drops the nine events of the pipe and the first stream, so that the counts cover just the
  // second stream and the removal. The waits above are there to make sure that nine exist.
  all.erase(all.begin(), all.begin() + 3 + 6);
  log.push_back("unplugged: removed " +
                std::to_string(std::count(all.begin(), all.end(),
                                          ZORVAN_USB_DEVICE_EVENT_REMOVED)) +
                ", errors " +
                std::to_string(std::count(all.begin(), all.end(),
                                          ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR)));
  // Just the first nine events are logged one by one. How many buffers of the second stream are
  // reported before the removal may differ between runs, which would upset the comparison.
  all = numbers(events.values());
  all.resize(3 + 6);
  log.push_back("events: " + joined(all));
  log.push_back("after removal: " +
                std::to_string(zorvan_usb_bulk_read(device, kReplyEndpoint, buffer.data(), 4)));
  // The device was opened with the address of events, which is destroyed before library when the
  // function returns, so the handle is closed while both are still alive.
  zorvan_usb_close(device);
  // The short text has the host's control and OUT requests; the full one adds the IN answers and
  // the plug events.
  log.push_back("transcript:\n" + model->transcript().text());
  log.push_back("full transcript:\n" + model->transcript().fullText());
  return log;
}

// One list for both hosts, in the order in which the scenario logs. The short transcript has five
// control lines: the plain request, the three spoiled ones and the unanswered one. The refused
// 0x10000 leaves none, as it never reached the device. In the full one, error -32 is the stall,
// -EPIPE on Linux.
const std::vector<std::string> g_expected = {
  "open 0",
  "control 0x10000: -1, model called 0",
  "control 8: 0 byte 66",
  "stalled: -1 byte 0",
  "cut: -14 byte 0",
  "byte set: 0 byte 153",
  "bulk 1 MiB, 100 bytes there: -14",
  "bulk write: 0",
  "echo read: 0 first 9",
  "out cut: -14",
  "nak: -13",
  "in stalled: -1",
  "in cut: -14",
  "in byte set: 0 byte 119",
  "in lost: 0 byte 6",
  "control unanswered: -13",
  "second open: -1",
  "pipe: 0",
  "pipe events: 1 2 3",
  "stream: 0",
  "lock: 0 size 1000 counters",
  "stop: 0",
  "unplugged: removed 1, errors 0",
  "events: 1 2 3 257 4 4 4 4 258",
  "after removal: -12",
  "transcript:\ncontrol c0 01 0000 0000 8 \ncontrol c0 01 0000 0000 8 \n"
  "control c0 01 0000 0000 8 \ncontrol c0 01 0000 0000 8 \nout 02 4 09080706\n"
  "out 02 4 01020304\ncontrol c0 01 0000 0000 8 \n",
  "full transcript:\nevent plugged\ncontrol c0 01 0000 0000 8 \ncontrol c0 01 0000 0000 8 \n"
  "control c0 01 0000 0000 8 \ncontrol c0 01 0000 0000 8 \nin 81 100 " + repeated("07", 100) +
    "\nout 02 4 09080706\nin 81 4 09080706\nout 02 4 01020304\nin 81 4 01020304\n"
    "in 81 error -32\nin 81 1 01\nin 81 4 01770304\nin 81 4 05060708\n"
    "control c0 01 0000 0000 8 \nin 83 3 010203\nin 85 12288 counters@0\nevent unplugged\n",
};

TEST(Conformance, UmockdevHostAnswersAsLibusbDoes) {
  UmockdevHost host;
  EXPECT_EQ(runScenario(host), g_expected);
}

// Held to the same list rather than to the other host's log, so a failure shows which host
// strayed.
TEST(Conformance, InProcessHostAnswersTheSame) {
  InProcessHost host;
  EXPECT_EQ(runScenario(host), g_expected);
}

// Each host, for the cases that need a fresh device.
class OnEachHost : public testing::TestWithParam<std::string> {
protected:
  // Plugs the echo model and opens it.
  zorvan_usb_device* open() {
    host->plug(model);
    // The library starts only after the plug, so the device is already there at the first list
    // update. That is why the member is optional instead of being built with the fixture.
    library.emplace();
    zorvan_usb_update_device_list();
    EXPECT_TRUE(waitForList([](const auto& items) { return items.size() == 1; }));
    zorvan_usb_device* device = nullptr;
    // An EXPECT does not end the calling test, so a failed open can return null and the callers
    // assert on the result.
    EXPECT_EQ(openFirst(&device, &events), 0);
    return device;
  }

  std::unique_ptr<Host> host = makeHost(GetParam());
  std::shared_ptr<EchoModel> model = std::make_shared<EchoModel>();
  std::optional<UsbLibraryScope> library;
  // Declared last and so destroyed first, before the library. The cases therefore close their
  // device before their body ends.
  Recorder<DeviceEvent> events;
};

// A stream transfer that fails on a device still on the bus ends the stream
// with its error, as a short one does; it does not leave the stream silent.
TEST_P(OnEachHost, AStalledStreamTransferEndsTheStreamWithItsError) {
  zorvan_usb_device* device = open();
  ASSERT_NE(device, nullptr);
  // Queued before the stream starts, so that the stream meets the stall instead of waiting for
  // data. -EPIPE is how Linux reports a stalled endpoint.
  model->port().queueInStatus(kStreamEndpoint, -EPIPE);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, kStreamEndpoint, 1024, 4), 0);
  EXPECT_TRUE(events.waitForCount(2));
  EXPECT_EQ(numbers(events.values()),
            (std::vector<uint32_t>{ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED,
                                   ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR}));
  // Stopping still succeeds after the stream has ended by itself.
  EXPECT_EQ(zorvan_usb_data_stream_stop(device), 0);
  zorvan_usb_close(device);
}

// A fault that unplugs after answering: the answer arrives, then the device
// is removed.
TEST_P(OnEachHost, AFunctionLeavesTheBusAfterItsAnswer) {
  zorvan_usb_device* device = open();
  ASSERT_NE(device, nullptr);
  model->faults().add({.target = FaultRule::Target::Out, .endpoint = kOutEndpoint,
                       .action = FaultRule::Action::UnplugAfter});
  const uint8_t written[2] = {1, 2};
  EXPECT_EQ(zorvan_usb_bulk_write(device, kOutEndpoint, written, 2), 0);
  EXPECT_TRUE(events.waitForCount(1));
  EXPECT_EQ(numbers(events.values()),
            (std::vector<uint32_t>{ZORVAN_USB_DEVICE_EVENT_REMOVED}));
  EXPECT_TRUE(waitForList([](const auto& items) { return items.empty(); }));
  // The model also queued an echo of the two bytes, but nobody read it, so the transcript has no
  // IN line.
  EXPECT_EQ(model->transcript().fullText(), "event plugged\nout 02 2 0102\nevent unplugged\n");
  zorvan_usb_close(device);
}

// A large IN answer is kept as its length and SHA-256, which Python's
// hashlib confirms from the transcript's text.
TEST_P(OnEachHost, ALargeInAnswerIsRecordedAsItsDigest) {
  zorvan_usb_device* device = open();
  ASSERT_NE(device, nullptr);
  // Just over the size from which the transcript keeps a digest instead of the bytes.
  constexpr size_t size = Transcript::largePayload + 100;
  std::vector<uint8_t> answer(size);
  // The cast keeps i * 7 modulo 256, the same pattern that the script below rebuilds from the
  // length alone.
  for (size_t i = 0; i < size; ++i)
    answer[i] = static_cast<uint8_t>(i * 7);
  model->port().queueIn(kReplyEndpoint, answer);
  std::vector<uint8_t> read(size);
  EXPECT_EQ(zorvan_usb_bulk_read(device, kReplyEndpoint, read.data(), size), 0);
  EXPECT_EQ(read, answer);
  zorvan_usb_close(device);
  // The script replaces the digest with a verdict and passes lines of other kinds through, so the
  // expected text needs no hash written into it.
  const std::string decoded = runPython(R"(
import hashlib, sys
for line in sys.stdin:
    kind, *fields = line.split()
    if kind != "in":
        print(kind, *fields)
        continue
    endpoint, length, digest = fields
    expected = hashlib.sha256(bytes(i * 7 % 256 for i in range(int(length)))).hexdigest()
    print("in", endpoint, length, "digest matches" if digest == expected else "digest differs")
)",
                                        model->transcript().fullText());
  EXPECT_EQ(decoded, "event plugged\nin 81 65636 digest matches\n");
}

// A controller asked twice to re-enumerate before it has left comes back
// once, as its successor, which answers through the device that came: the
// successor made for the first ask never comes onto the bus, so it neither
// takes its function's port nor leaves the function without one when it goes.
class ReenumeratingOnEachHost : public OnEachHost {};

TEST_P(ReenumeratingOnEachHost, AControllerAskedTwiceBeforeItLeftComesBackOnce) {
  // The fixture's open() is not used because it plugs the echo model itself; here that model has
  // to arrive as the controller's successor.
  host->plug(std::make_shared<RestartingModel>(model));
  library.emplace();
  zorvan_usb_update_device_list();
  ASSERT_TRUE(waitForList([](const auto& items) {
    return items.size() == 1 && items[0].productId == kColdProductId;
  })) << "the controller was never listed";
  zorvan_usb_device* controller = nullptr;
  ASSERT_EQ(openFirst(&controller, &events), 0) << "the controller does not open";
  EXPECT_EQ(zorvan_usb_control_transfer(controller, 0, 2, 0, kRestartRequest, 0, 0, nullptr, 0),
            0);
  zorvan_usb_close(controller);
  // Size and product id are checked together: the size rules out a controller that is still listed
  // or a successor listed twice, the id rules out the old device alone.
  ASSERT_TRUE(waitForList([](const auto& items) {
    return items.size() == 1 && items[0].productId == kEchoProductId;
  })) << "the successor alone was never listed";
  zorvan_usb_device* successor = nullptr;
  ASSERT_EQ(openFirst(&successor, &events), 0) << "the successor does not open";
  const uint8_t written[4] = {9, 8, 7, 6};
  // The model's out() echoes only while it has a port, so getting these bytes back shows that the
  // discarded successor did not take the port away.
  EXPECT_EQ(zorvan_usb_bulk_write(successor, kOutEndpoint, written, 4), 0);
  uint8_t echoed[4] = {};
  EXPECT_EQ(zorvan_usb_bulk_read(successor, kReplyEndpoint, echoed, 4), 0)
    << "the successor's answer never reached the host";
  EXPECT_TRUE(std::equal(echoed, echoed + 4, written));
  zorvan_usb_close(successor);
  // A single plug event shows that the echo model came onto the bus once, although it was asked
  // for twice.
  EXPECT_EQ(model->transcript().fullText(), "event plugged\nout 02 4 09080706\nin 81 4 09080706\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, OnEachHost, testing::Values("umockdev", "inprocess"));
// The derived fixture forms a test suite of its own, and GoogleTest runs its cases only if it is
// instantiated too.
INSTANTIATE_TEST_SUITE_P(Hosts, ReenumeratingOnEachHost, testing::Values("umockdev", "inprocess"));

}  // namespace
