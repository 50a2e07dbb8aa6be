/*
 * Turns each generator check into a request whose payload starts with the value to check, followed
 * by the settings the answer depends on. The order and width of the appended fields are the wire
 * layout; they often differ from the parameter order, so the two must not be aligned for tidiness.
 * Signal types and frequency modes shrink to one byte on the way. The answer, or the fallback
 * named in the check, is returned as it comes, with no correction made here.
 */
#include "network/hardware_generator_verify_zviss.h"

#include "network/network_requests.h"
#include "network/zviss_commands.h"
#include "network/zviss_twin_request.h"
#include "network/zviss_wire.h"

namespace Zorvan {

namespace Command = ZVISS::Command;
using Network::appendValue;

namespace {

// The generator mode that a burst segment count belongs to; the server is
// always asked in that mode.
constexpr uint8_t kBurstSegmentModeOnWire = 10;
// A starting capacity, not a limit. A frequency check packs 8 + 1 + 1 + 8 + 8 = 26 bytes and fits;
// an edge-time check packs 8 + 1 + 4 * 8 = 41 and makes the vector grow.
constexpr size_t kGeneratorPayloadReserve = 32;
// The answers of a check that could not be asked.
constexpr double kSymmetryDefault = 0.5;
constexpr double kWidthDefault = 0.000001;

std::vector<uint8_t> newGeneratorPayload() {
  std::vector<uint8_t> payload;
  payload.reserve(kGeneratorPayloadReserve);
  return payload;
}

// Narrows the 32-bit type to the single byte that the requests carry, with kSignalTypeNone passed
// along as the value for no type.
uint8_t signalTypeOnWire(uint32_t signalType) {
  return ZVISS::enumOnWire(signalType, ZVISS::kSignalTypeNone);
}

uint8_t frequencyModeOnWire(uint32_t frequencyMode) {
  return ZVISS::enumOnWire(frequencyMode, ZVISS::kFrequencyModeNone);
}

}  // namespace

HardwareGeneratorVerifyZVISS::HardwareGeneratorVerifyZVISS(
    const GeneratorCapabilities& capabilities)
    : AbstractHardwareGeneratorVerify(capabilities) {
  // typeId belongs to the base class, so it cannot be set in the initializer list.
  typeId = kTypeId;
}

void HardwareGeneratorVerifyZVISS::setConnection(
    const std::shared_ptr<Network::Connection>& connection) {
  // A plain weak_ptr assignment without a lock: run beside a check, which reads the same member in
  // ask(), it would be a data race.
  m_connection = connection;
}

// T sets the type of both the expected answer and the fallback, so each check names it outright.
// The caller gets a bare number and cannot tell a fallback from a server that answered the same
// value. The template can live in this source file because only the checks below instantiate it,
// with double and uint64_t.
template <typename T>
T HardwareGeneratorVerifyZVISS::ask(uint32_t command, const std::vector<uint8_t>& payload,
                                    T fallback) const {
  return ZVISS::askServer(m_connection, command, payload, fallback);
}

double HardwareGeneratorVerifyZVISS::verifyAmplitude(uint32_t signalType, bool autoRanging,
                                                     uint64_t rangeIndex, bool outputInvert,
                                                     double amplitude, double offset) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, amplitude);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  appendValue<uint8_t>(payload, autoRanging ? 1 : 0);
  // The wire field has 32 bits, so only the low half of the index travels.
  appendValue<uint32_t>(payload, static_cast<uint32_t>(rangeIndex));
  appendValue<double>(payload, offset);
  appendValue<uint8_t>(payload, outputInvert ? 1 : 0);
  return ask<double>(Command::VerifyAmplitude, payload, 0.0);
}

double HardwareGeneratorVerifyZVISS::verifyFrequency(uint32_t frequencyMode, uint32_t signalType,
                                                     uint64_t dataLength, double frequency,
                                                     double width) {
  // The bytes lie at fixed offsets: frequency at 0, mode at 8, signal type at 9, data length at
  // 10, width at 18. Mode and type are both single bytes, so swapping them would leave the size at
  // 26 and not show up as a wrong length.
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, frequency);
  appendValue<uint8_t>(payload, frequencyModeOnWire(frequencyMode));
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  appendValue<uint64_t>(payload, dataLength);
  appendValue<double>(payload, width);
  return ask<double>(Command::VerifyFrequency, payload, 0.0);
}

// The counterpart of verifyAmplitude: each check sends the other's value as context. Here the
// amplitude comes before the invert flag and no range fields are sent.
double HardwareGeneratorVerifyZVISS::verifyOffset(uint32_t signalType, bool outputInvert,
                                                  double offset, double amplitude) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, offset);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  appendValue<double>(payload, amplitude);
  appendValue<uint8_t>(payload, outputInvert ? 1 : 0);
  return ask<double>(Command::VerifyOffset, payload, 0.0);
}

double HardwareGeneratorVerifyZVISS::verifyPhase(uint32_t signalType, double phase) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, phase);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  return ask<double>(Command::VerifyPhase, payload, 0.0);
}

double HardwareGeneratorVerifyZVISS::verifySymmetry(uint32_t signalType, double symmetry) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, symmetry);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  return ask<double>(Command::VerifySymmetry, payload, kSymmetryDefault);
}

double HardwareGeneratorVerifyZVISS::verifyWidth(uint32_t signalType, double width,
                                                 double frequency) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, width);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  appendValue<double>(payload, frequency);
  return ask<double>(Command::VerifyWidth, payload, kWidthDefault);
}

// Both edge checks share this layout; only the command and the roles of the two edges differ. With
// a leading time of 0.002 and a trailing time of 0.005, the leading check starts with 0.002 and
// ends with 0.005, and the trailing check does the reverse.
double HardwareGeneratorVerifyZVISS::askEdgeTime(uint32_t command, uint32_t signalType,
                                                 double edgeTime, double frequency,
                                                 double symmetry, double width,
                                                 double otherEdgeTime) const {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<double>(payload, edgeTime);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  appendValue<double>(payload, frequency);
  appendValue<double>(payload, symmetry);
  appendValue<double>(payload, width);
  appendValue<double>(payload, otherEdgeTime);
  return ask<double>(command, payload, 0.0);
}

double HardwareGeneratorVerifyZVISS::verifyLeadingEdgeTime(uint32_t signalType, double edgeTime,
                                                           double frequency, double symmetry,
                                                           double width,
                                                           double trailingEdgeTime) {
  return askEdgeTime(Command::VerifyLeadingEdgeTime, signalType, edgeTime, frequency, symmetry,
                     width, trailingEdgeTime);
}

double HardwareGeneratorVerifyZVISS::verifyTrailingEdgeTime(uint32_t signalType, double edgeTime,
                                                            double frequency, double symmetry,
                                                            double width,
                                                            double leadingEdgeTime) {
  return askEdgeTime(Command::VerifyTrailingEdgeTime, signalType, edgeTime, frequency, symmetry,
                     width, leadingEdgeTime);
}

// The length counts samples, not bytes. A result of 0 also stands for a check that got no answer.
uint64_t HardwareGeneratorVerifyZVISS::verifyDataLength(uint64_t dataLength, uint32_t signalType) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<uint64_t>(payload, dataLength);
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  return ask<uint64_t>(Command::VerifyDataLength, payload, 0);
}

uint64_t HardwareGeneratorVerifyZVISS::verifyBurstSegmentCount(uint64_t segmentCount,
                                                               uint32_t signalType,
                                                               uint32_t frequencyMode,
                                                               uint64_t dataLength,
                                                               double frequency) {
  std::vector<uint8_t> payload = newGeneratorPayload();
  appendValue<uint64_t>(payload, segmentCount);
  appendValue<uint8_t>(payload, kBurstSegmentModeOnWire);
  // The signal type precedes the frequency mode here, the reverse of verifyFrequency. Behind the
  // fixed mode byte at offset 8 they sit at 9 and 10, then the frequency at 11 and the data length
  // at 19, 27 bytes in all.
  appendValue<uint8_t>(payload, signalTypeOnWire(signalType));
  appendValue<uint8_t>(payload, frequencyModeOnWire(frequencyMode));
  appendValue<double>(payload, frequency);
  appendValue<uint64_t>(payload, dataLength);
  return ask<uint64_t>(Command::VerifyBurstSegmentCount, payload, 0);
}

}  // namespace Zorvan
