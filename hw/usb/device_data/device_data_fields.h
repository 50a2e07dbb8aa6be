#pragma once

#include "core/iff_chunk.h"
#include "devices/hardware_info.h"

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
// A rate limit (samples or bytes per second) as device data state it:
// finite and above 0, else throws text. A limit of 0, below 0 or not a
// number would clamp every rate the caller asks for to nonsense.
double positiveRateLimit(double value, const char* text);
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
