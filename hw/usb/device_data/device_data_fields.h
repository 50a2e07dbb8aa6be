#pragma once

#include "core/iff_chunk.h"
#include "devices/hardware_info.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zorvan {

// Field readers for the chunk trees of instrument device data. Numbers are
// little-endian; a chunk too short for its number reads as 0, so a damaged
// tree never makes a reader look past a chunk's end. Failures throw
// std::runtime_error with the text the callers turn into their own error.

// The tree's root when it is the "RIFF" list of form "EINS"; else throws
// "Invalid root".
const IffChunk& deviceDataRoot(const IffChunk* root);

uint32_t chunkU32OrZero(const IffChunk* chunk);
double chunkDoubleOrZero(const IffChunk* chunk);
// Rate limits (samples or bytes per second) that device data state. A
// limit states a rate only when the model can run under it: finite and at
// least lowest, the slowest rate the model runs at. Blank, erased or
// damaged device data hold 0, a negative number, not a number or a tiny one
// there, and such a unit still opens, with the model's own maximum (or the
// default of a missing field) in place of the limit. Nothing else may reach
// a rate the caller is answered with.
bool isStatedRateLimit(double limit, double lowest);
// limit when it is stated, else fallback.
double statedRateLimitOr(double limit, double lowest, double fallback);
// rate lowered to limit when the limit is stated, else rate as it is.
double rateWithinLimit(double rate, double limit, double lowest);
// The slowest data stream of a model (bytes per second): its lowest sample
// rate on every channel at the widest sample, which a stream data-rate
// limit must carry to state a rate.
double lowestStreamDataRate(double lowestSampleRate, size_t channelCount, uint32_t widestSample);
// The first byte, 0 for a missing or empty chunk.
uint8_t chunkFirstByteOrZero(const IffChunk* chunk);

// The data of a required chunk that must hold exactly size bytes; throws
// IffChunk::EChunkMissing when it is missing and text when its size differs.
const uint8_t* exactChunkData(const IffChunk& parent, const char (&name)[5], uint32_t size,
                              const char* text);

// The required "MDLN" text, every byte of it; "Invalid model name" when it
// is empty.
std::string deviceDataModelName(const IffChunk& root);
// The required "PCBV" word: exactly 4 bytes and not 0, else "Invalid
// pcbVersion".
PcbVersion deviceDataPcbVersion(const IffChunk& root);

}  // namespace Zorvan
