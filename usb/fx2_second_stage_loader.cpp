/*
 * Embeds the generated loader bytes at compile time and returns a view of that static array.
 */
#include "fx2_second_stage_loader.h"

namespace Zorvan::Usb {
namespace {

constexpr uint8_t g_records[] = {
#include "fx2_second_stage_loader.inc"
};

}  // namespace

std::span<const uint8_t> fx2SecondStageLoader() { return g_records; }

}  // namespace Zorvan::Usb
