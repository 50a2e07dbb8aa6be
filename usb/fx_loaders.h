#pragma once

#include "usb_device.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Zorvan::Usb {

// Firmware downloads into the FX2 and FX3 USB controllers through their
// built-in loaders (vendor request 0xA0). The first failing control
// transfer ends a load with its status; nothing is undone.

// Holds the 8051 in reset, lets it run again and gives it 50 ms to start.
int fx2Reset(AbstractUsbDevice& device);

// Asks running FX2 firmware to re-enumerate.
int fx2Renumerate(AbstractUsbDevice& device);

// Loads binary Intel HEX records (those before the first end-of-file
// record, each as one transfer) and starts them. Records above 0x2FFF go
// through the second-stage loader while it runs, the others through the
// controller's loader while the 8051 is held in reset. A malformed image
// gives -1 before anything is sent.
int fx2LoadFirmware(AbstractUsbDevice& device, const uint8_t* image, uint64_t size);

// An FX3 boot image, checked: every section lies within the image, an end
// section with its checksum word follows them, and the checksum (the
// wrapping sum of all data words) matches.
struct Fx3Section {
  uint32_t address;
  const uint32_t* words;
  uint32_t count;
};
struct Fx3Image {
  std::vector<Fx3Section> sections;
  uint32_t entry;
  uint32_t checksum;
};
std::optional<Fx3Image> checkFx3Image(const uint32_t* image, uint64_t wordCount);

// Writes the sections of an FX3 boot image in pieces of at most 2048 bytes
// and starts it at its entry point. The image is checked whole first
// (sections within wordCount words, an end section, the checksum): a bad
// one gives -1 before anything is sent. The result of the start request is
// not looked at: the controller re-enumerates instead of answering.
int fx3LoadFirmware(AbstractUsbDevice& device, const uint32_t* image, uint64_t wordCount);

}  // namespace Zorvan::Usb
