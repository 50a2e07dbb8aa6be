/*
 * Answers the start command with a reply, the scripted samples cut into records, and then an
 * endless stream on the sample endpoint, which the stop command ends. setStream must come before
 * the start that is to play its samples. One mutex guards the script and the command log.
 */
#include "instruments/kxp/kxp_model.h"

namespace Zorvan::Test::Instruments {

namespace {

constexpr uint8_t kReplyEndpointKxp = 0x81;
constexpr uint8_t kSampleEndpointKxp = 0x86;

// Low byte first, with zeros beyond the fourth byte: 0x0305 read with length 3 gives 05 03 00.
Fx2FirmwareModel::RegisterHook constantRegisterKxp(uint32_t value) {
  return {.read =
            [value](uint8_t length) {
              std::vector<uint8_t> bytes(length, 0);
              for (size_t i = 0; i < bytes.size() && i < 4; ++i)
                bytes[i] = static_cast<uint8_t>(value >> (8 * i));
              return bytes;
            },
          .write = {}};
}

}  // namespace

KxpModel::KxpModel(const std::vector<uint8_t>& eeprom)
    : Fx2FirmwareModel(ZORVAN_USB_VENDOR_ID, usbProductId) {
  setFirmwareVersion(2, 2, 39, 0);
  setEeprom(eeprom);
  setRegisterHook(3, constantRegisterKxp(fpgaRegister3));
  setRegisterHook(1, constantRegisterKxp(fpgaRegister1));
  setCommand(0x05, [this](const std::vector<uint8_t>& block) { return start(block); });
  // The capture fetches the base's stop handler before setCommand replaces it, so the wrapper
  // extends that handler and does not call itself.
  setCommand(0x06, [stop = command(0x06)](const std::vector<uint8_t>& block) {
    Answers answers = stop(block);
    answers.push_back({.endpoint = kSampleEndpointKxp, .endless = false});
    return answers;
  });
}

void KxpModel::setStream(const std::vector<int16_t>& samples, uint32_t recordSamples) {
  std::lock_guard lock(m_kxpMutex);
  m_samples = samples;
  m_recordSamples = recordSamples;
}

std::vector<std::vector<uint8_t>> KxpModel::measurementCommands() const {
  std::lock_guard lock(m_kxpMutex);
  return m_commands;
}

Fx2FirmwareModel::Answers KxpModel::start(const std::vector<uint8_t>& block) {
  Answers answers{{kReplyEndpointKxp, {0x05, 0}}};
  std::lock_guard lock(m_kxpMutex);
  m_commands.push_back(block);
  // The zero check keeps the loop from running forever. Ten samples in records of four give
  // records at 0 and 4. The script is not used up, so another start replays it.
  for (size_t first = 0; m_recordSamples != 0 && first + m_recordSamples <= m_samples.size();
       first += m_recordSamples) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t{m_recordSamples} * 2);
    for (size_t i = first; i < first + m_recordSamples; ++i) {
      const auto raw = static_cast<uint16_t>(m_samples[i]);
      bytes.push_back(static_cast<uint8_t>(raw));
      bytes.push_back(static_cast<uint8_t>(raw >> 8));
    }
    answers.push_back({kSampleEndpointKxp, std::move(bytes)});
  }
  answers.push_back({.endpoint = kSampleEndpointKxp, .endless = true});
  return answers;
}

}  // namespace Zorvan::Test::Instruments
