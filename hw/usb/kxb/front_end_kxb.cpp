/*
 * Turns voltage and resistance ranges into relay bytes, and relay bytes and offset values into SPI
 * transactions for one channel at a time. Both write methods compare with m_written first, build a
 * command, and update the cache only when sendSpiKXB succeeds. save and restore copy a channel's
 * cache entry aside and send it again through the same two methods. The channel index is not
 * checked, so callers keep it within 0 to 3.
 */
#include "usb/kxb/front_end_kxb.h"

#include <algorithm>

namespace Zorvan {

namespace {

constexpr uint8_t kSpiCommandKXB = 0x24;
constexpr uint8_t kOffsetDacLowChannelsKXB = 0x08;
constexpr uint8_t kOffsetDacHighChannelsKXB = 0x04;
constexpr uint32_t kSpiReplyKXB = 3;
constexpr uint32_t kSpiReplyTwoDacsKXB = 5;

constexpr uint8_t kRelayOfRangeKXB[kRangeCountKXB] = {0x12, 0x22, 0x02, 0x14, 0x24,
                                                      0x04, 0x18, 0x28, 0x08};
// Neighbouring resistance ranges share a voltage range: 0 and 1 use 0, 2 and 3 use 1, 4 and 5 use
// 3, and 6 to 8 use 4.
constexpr uint64_t kRangeOfResistanceRangeKXB[kRangeCountKXB] = {0, 0, 1, 1, 3, 3, 4, 4, 4};

// Bit 0 is shifted in first and so ends up on top: 0x12 becomes 0x48.
uint8_t reverseBitsKXB(uint8_t byte) {
  uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit)
    reversed = static_cast<uint8_t>(reversed << 1 | ((byte >> bit) & 1));
  return reversed;
}

bool sendSpiKXB(FX2& controller, const std::vector<uint8_t>& command, uint32_t replyLength) {
  uint8_t reply[kSpiReplyTwoDacsKXB];
  return controller.command(command.data(), static_cast<uint32_t>(command.size()), reply,
                            replyLength);
}

}  // namespace

uint8_t relayOfRangeKXB(uint64_t range) {
  // An index past the table gets the last range's relay.
  return kRelayOfRangeKXB[std::min<uint64_t>(range, kRangeCountKXB - 1)];
}

uint64_t rangeOfResistanceRangeKXB(uint64_t resistanceRange) {
  return kRangeOfResistanceRangeKXB[std::min<uint64_t>(resistanceRange, kRangeCountKXB - 1)];
}

void appendSpiWordKXB(std::vector<uint8_t>& command, uint16_t word) {
  command.push_back(reverseBitsKXB(static_cast<uint8_t>(word >> 8)));
  command.push_back(reverseBitsKXB(static_cast<uint8_t>(word)));
}

bool FrontEndKXB::writeRelay(int channel, uint8_t relay) {
  ChannelCache& cache = m_written[channel];
  if (relay == cache.relay)
    return false;
  // The second byte selects the channel's relay with one bit, counted down from the top: channel 2
  // gives 0x20.
  const std::vector<uint8_t> command{kSpiCommandKXB, static_cast<uint8_t>(0x80 >> channel), 1,
                                     relay};
  if (sendSpiKXB(m_controller, command, kSpiReplyKXB))
    cache.relay = relay;
  return true;
}

bool FrontEndKXB::writeOffsetDac(int channel, uint16_t value) {
  ChannelCache& cache = m_written[channel];
  if (m_offsetDacKind == 1) {
    const uint8_t low = static_cast<uint8_t>(value);
    if (low == cache.offset)
      return false;
    std::vector<uint8_t> command{kSpiCommandKXB, kOffsetDacLowChannelsKXB, 2};
    // The channel number travels in the word's high byte: channel 2 with offset 0x34 gives 0x0234,
    // sent as 0x40, 0x2C.
    appendSpiWordKXB(command, static_cast<uint16_t>(low | channel << 8));
    if (sendSpiKXB(m_controller, command, kSpiReplyKXB))
      cache.offset = low;
    return true;
  }
  if (value == cache.offset)
    return false;
  const uint8_t select = channel < 2 ? kOffsetDacLowChannelsKXB : kOffsetDacHighChannelsKXB;
  const unsigned high = value >> 8;
  const unsigned low = value & 0xFF;
  const unsigned output = (channel & 1) << 8;
  // The coarse pair brackets the fine output from one step below to one
  // above, kept inside the DAC's byte.
  const uint16_t words[3] = {static_cast<uint16_t>((std::max(high, 1u) - 1) | output),
                             static_cast<uint16_t>((std::min(high, 254u) + 1) | (0x400 + output)),
                             static_cast<uint16_t>(low | (0x200 + output))};
  std::vector<uint8_t> command{kSpiCommandKXB};
  for (uint16_t word : words) {
    command.push_back(select);
    command.push_back(2);
    appendSpiWordKXB(command, word);
  }
  if (sendSpiKXB(m_controller, command, kSpiReplyTwoDacsKXB))
    cache.offset = value;
  return true;
}

void FrontEndKXB::save(int channel) { m_saved[channel] = m_written[channel]; }

bool FrontEndKXB::restore(int channel) {
  const ChannelCache saved = m_saved[channel];
  const bool relayChanged = writeRelay(channel, saved.relay);
  // The DAC write stands first in the expression, so it runs even when the relay has already
  // changed.
  return writeOffsetDac(channel, saved.offset) || relayChanged;
}

}  // namespace Zorvan
