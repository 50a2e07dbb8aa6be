#pragma once

#include "message.h"

#include <memory>

namespace Zorvan::Nw {

// The message to put on the wire: a compressed copy when compression is
// allowed, the data is 30 to 1,000,000 bytes long and the copy comes out
// smaller; otherwise message itself. message is never changed.
std::shared_ptr<Message> compressMessage(const std::shared_ptr<Message>& message);

// The message to dispatch: an uncompressed copy of a message flagged
// compressed, otherwise message itself. Throws std::runtime_error ("Failed to
// decompress buffer", "Size error", "Message to large") for data that cannot
// be a compressed message, before allocating for it.
std::shared_ptr<Message> decompressMessage(const std::shared_ptr<Message>& message);

}  // namespace Zorvan::Nw
