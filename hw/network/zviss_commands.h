/*
 * Numbers the messages exchanged with an instrument server and the error codes of its refusals.
 * The high byte groups the commands: 1 server, 2 device list, 3 any instrument, 4 oscilloscope, 5
 * generator. One number serves a request and its response, so the receiving code can route a
 * message by its command alone; others arrive unasked as events. The values have gaps, so a number
 * cannot be worked out by counting on from its neighbour.
 */
#pragma once

#include <cstdint>

namespace Zorvan::ZVISS::Command {

// Server connection.
constexpr uint32_t ConnectConfirm = 0x101;
// Sent on a connection made for it, with the serial number, a byte 1 and a 32-bit 0 as payload;
// once accepted, that connection serves the opened instrument.
constexpr uint32_t OpenOscilloscope = 0x102;
constexpr uint32_t OpenGenerator = 0x103;
constexpr uint32_t ServerInfo = 0x105;
constexpr uint32_t FlagC = 0x109;
constexpr uint32_t HandTexts = 0x10A;
constexpr uint32_t EntryRecords = 0x10B;
constexpr uint32_t CurrentEntryRecord = 0x10C;
constexpr uint32_t PlainCommand = 0x10D;
constexpr uint32_t FlagD = 0x10E;
// Device list.
constexpr uint32_t DeviceAdded = 0x205;
constexpr uint32_t DeviceRemoved = 0x206;
// The payload is a run of blocks up to its end, each holding the kind of record that DeviceAdded
// carries alone.
constexpr uint32_t DeviceList = 0x207;
constexpr uint32_t CanOpenChanged = 0x208;
// Any instrument.
constexpr uint32_t InstrumentEvent = 0x300;
constexpr uint32_t GenericCall = 0x301;
constexpr uint32_t BatteryStatus = 0x302;
// Oscilloscope.
constexpr uint32_t ScopeDescription = 0x400;
constexpr uint32_t VerifyRecordLength = 0x402;
constexpr uint32_t VerifySampleRate = 0x403;
constexpr uint32_t VerifySegmentCount = 0x404;
constexpr uint32_t VerifyTriggerDelay = 0x405;
constexpr uint32_t VerifyTriggerTimeout = 0x406;
constexpr uint32_t IsChannelAvailable = 0x407;
constexpr uint32_t IsChannelTriggerAvailable = 0x408;
constexpr uint32_t VerifyTriggerTime = 0x409;
constexpr uint32_t Start = 0x40A;
constexpr uint32_t Stop = 0x40B;
constexpr uint32_t ForceTrigger = 0x40C;
// The command for which requestTimeout allows 120 s instead of 30 s, at scale 1.
constexpr uint32_t MeasuredData = 0x40D;
constexpr uint32_t DataFormat = 0x40E;
constexpr uint32_t DataOverflow = 0x40F;
constexpr uint32_t VerifySampleRates = 0x410;
constexpr uint32_t IsTimeoutTriggered = 0x411;
constexpr uint32_t IsForceTriggered = 0x412;
constexpr uint32_t IsChannelTriggered = 0x413;
constexpr uint32_t IsTriggerInputTriggered = 0x414;
constexpr uint32_t Triggered = 0x415;
constexpr uint32_t StreamData = 0x416;
constexpr uint32_t StartLinkTest = 0x417;
constexpr uint32_t LinkTestResults = 0x418;
constexpr uint32_t SetEarthLockEnabled = 0x41B;
constexpr uint32_t SetEarthLockThreshold = 0x41C;
constexpr uint32_t Initialise = 0x421;
// Generator.
constexpr uint32_t GeneratorDescription = 0x500;
constexpr uint32_t VerifyAmplitude = 0x501;
constexpr uint32_t VerifyFrequency = 0x502;
constexpr uint32_t VerifyOffset = 0x503;
constexpr uint32_t VerifyPhase = 0x504;
constexpr uint32_t VerifySymmetry = 0x505;
constexpr uint32_t VerifyDataLength = 0x506;
constexpr uint32_t GeneratorStart = 0x507;
constexpr uint32_t GeneratorStop = 0x508;
constexpr uint32_t SetOutputEnable = 0x509;
constexpr uint32_t SetSignalType = 0x50A;
constexpr uint32_t SetAmplitude = 0x50B;
constexpr uint32_t SetFrequency = 0x50C;
constexpr uint32_t SetOffset = 0x50D;
constexpr uint32_t SetPhase = 0x50E;
constexpr uint32_t SetSymmetry = 0x50F;
constexpr uint32_t SetData = 0x510;
constexpr uint32_t SetOutputInvert = 0x511;
constexpr uint32_t SetWidth = 0x512;
constexpr uint32_t VerifyWidth = 0x513;
constexpr uint32_t VerifyBurstSegmentCount = 0x514;
constexpr uint32_t ControllableChanged = 0x516;
constexpr uint32_t SetLeadingEdgeTime = 0x517;
constexpr uint32_t SetTrailingEdgeTime = 0x518;
constexpr uint32_t VerifyLeadingEdgeTime = 0x519;
// Hexadecimal: this table skips 0x51A to 0x51F between the previous command and this one.
constexpr uint32_t VerifyTrailingEdgeTime = 0x520;
constexpr uint32_t GeneratorStatus = 0x521;
constexpr uint32_t AmplitudeRangeChanged = 0x522;

// Error codes of refused requests that the client tells apart.
namespace Error {
// Must stay equal to ZVIP::ErrorException::ObjectGone, which holds the same code as an unsigned
// number.
constexpr int16_t ObjectGone = 5;
constexpr int16_t CodeNotSupported = 6;
constexpr int16_t InvalidValue = 7;
}  // namespace Error

}  // namespace Zorvan::ZVISS::Command
