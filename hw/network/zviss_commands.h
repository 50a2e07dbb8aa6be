#pragma once

#include <cstdint>

namespace Zorvan::ZVISS::Command {

// Server connection.
constexpr uint32_t ConnectConfirm = 0x101;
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
constexpr uint32_t DeviceList = 0x207;
constexpr uint32_t CanOpenChanged = 0x208;
// Oscilloscope.
constexpr uint32_t MeasuredData = 0x40D;

}  // namespace Zorvan::ZVISS::Command
