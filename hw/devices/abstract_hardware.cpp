/*
 * Answers the object input and output codes that drivers share, from the info record and the
 * verify object, and gives drivers their common shutdown. A derived io hands on the codes it does
 * not know, and the switch here ends that chain. Each case checks the caller's buffers before it
 * writes, so a refused call returns with nothing written.
 */
#include "devices/abstract_hardware.h"

#include "devices/io_arguments.h"

#include <algorithm>
#include <exception>

namespace Zorvan {

namespace {

constexpr uint32_t kFpgaIdentification = 20;
constexpr uint32_t kPcbVersion = 21;
constexpr uint32_t kVerifyVersion = 76;
constexpr uint32_t kVerifyData = 77;
constexpr uint32_t kVerifyDataSize = 78;
constexpr uint32_t kVerifyTypeId = 79;
constexpr uint32_t kComponentCount = 0x40003;
constexpr uint32_t kComponentVersions = 0x40004;
constexpr uint32_t kEwarValue = 0x40005;
constexpr uint32_t kEdpsFlag = 0x40009;
constexpr uint32_t kAlwaysZero = 0x4000E;
constexpr uint32_t kNameSuffix = 0x2000009;

// Codes 20 and 21: a non-zero word, or nothing at all.
uint32_t answerWord(uint32_t value, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t* outLength) {
  // The arguments are judged before the value: a bad buffer gives WrongInput even when the word is
  // zero and a good buffer would get Failed.
  if (!Io::noInput(in, inLength) || !Io::outputOfAtLeast(out, outLength, sizeof value))
    return IoResult::WrongInput;
  if (value == 0)
    return IoResult::Failed;
  Io::write(out, outLength, value);
  return IoResult::Done;
}

// Codes 0x40005, 0x40009 and 0x4000E: one byte.
uint32_t answerByte(uint8_t value, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t* outLength) {
  if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 1))
    return IoResult::WrongInput;
  Io::write(out, outLength, value);
  return IoResult::Done;
}

// Codes 76, 78 and 79: the input is not looked at.
uint32_t answerVerifyWord(uint32_t value, uint8_t* out, uint32_t* outLength) {
  // An unfit output gives WrongOutput here, where the two helpers above give WrongInput for it.
  if (!Io::outputOfAtLeast(out, outLength, sizeof value))
    return IoResult::WrongOutput;
  Io::write(out, outLength, value);
  return IoResult::Done;
}

}  // namespace

AbstractHardware::~AbstractHardware() = default;

void AbstractHardware::tearDown() noexcept {
  // Cut first, so that work still queued when stop runs emits to no tracked slot.
  disconnectAll();
  try {
    // An exception leaving this noexcept function would end the process, so the one from a loop
    // that never started is swallowed.
    eventLoop.stop();
  } catch (const std::exception&) {
    // Never started: the driver's constructor failed before its last step.
  }
}

uint32_t AbstractHardware::io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                              uint32_t* outLength) noexcept {
  switch (code) {
    case kFpgaIdentification:
      // The first word fills the upper half: words 0x12 and 0x34 give 0x00120034.
      return answerWord((info.fpgaWord1 << 16) | info.fpgaWord2, in, inLength, out, outLength);
    case kPcbVersion:
      // Here low fills the upper half and high the lower: low 2 and high 1 give 0x00020001.
      return answerWord((uint32_t{info.pcbVersion.low} << 16) | info.pcbVersion.high, in,
                        inLength, out, outLength);
    case kVerifyVersion:
    case kVerifyData:
    case kVerifyDataSize:
    case kVerifyTypeId: {
      // A driver without a verify object answers Failed to all four codes, before the output is
      // looked at.
      if (!verify)
        return IoResult::Failed;
      if (code == kVerifyVersion)
        return answerVerifyWord(verify->getVersion(), out, outLength);
      if (code == kVerifyDataSize)
        return answerVerifyWord(verify->getDataSize(), out, outLength);
      if (code == kVerifyTypeId)
        return answerVerifyWord(verify->getTypeId(), out, outLength);
      // Read once, so that the check, the copy and the reported count agree.
      const uint32_t size = verify->getDataSize();
      if (!Io::outputOfAtLeast(out, outLength, size))
        return IoResult::WrongOutput;
      if (const uint8_t* data = verify->getData())
        std::copy_n(data, size, out);
      *outLength = size;
      return IoResult::Done;
    }
    case kComponentCount: {
      if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, sizeof(uint32_t)))
        return IoResult::WrongInput;
      const auto count = static_cast<uint32_t>(info.componentVersions.size());
      std::memcpy(out, &count, sizeof count);
      return IoResult::Done;
    }
    case kComponentVersions: {
      // Multiplied in 64 bits so that the product cannot wrap before it is compared with the
      // capacity; three components need 24 bytes.
      const uint64_t size = uint64_t{sizeof(uint64_t)} * info.componentVersions.size();
      if (!Io::noInput(in, inLength) || !Io::outputOfAtLeast(out, outLength, size))
        return IoResult::WrongInput;
      for (const Version& component : info.componentVersions) {
        const uint64_t packed = component.toUInt64();
        // The caller's byte buffer need not be aligned for 64-bit words, hence memcpy and not a
        // store through a cast pointer.
        std::memcpy(out, &packed, sizeof packed);
        out += sizeof packed;
      }
      *outLength = static_cast<uint32_t>(size);
      return IoResult::Done;
    }
    case kEwarValue:
      return answerByte(info.ewarValue, in, inLength, out, outLength);
    case kEdpsFlag:
      return answerByte(info.edpsFlag ? 1 : 0, in, inLength, out, outLength);
    case kAlwaysZero:
      return answerByte(0, in, inLength, out, outLength);
    case kNameSuffix: {
      const std::string& suffix = info.nameSuffix;
      if (!Io::noInput(in, inLength) || !Io::outputOfAtLeast(out, outLength, suffix.size()))
        return IoResult::WrongInput;
      // No terminating zero is written; the caller finds the end from the count, which is 0 for an
      // empty suffix.
      std::copy(suffix.begin(), suffix.end(), out);
      *outLength = static_cast<uint32_t>(suffix.size());
      return IoResult::Done;
    }
    default:
      return IoResult::UnknownCode;
  }
}

}  // namespace Zorvan
