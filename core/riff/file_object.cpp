/*
 * Serves a chunk tree's storage requests from a file descriptor. The constructor opens the file,
 * measures it and then builds the tree, which already reads through this class. Reads and writes
 * share one loop that finishes partial transfers at explicit offsets. Moves are cut into pieces
 * that pass through read and write with a buffer in between.
 */
#include "riff/file_object.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Zorvan::Core::RIFF {
namespace {

int openFlags(int32_t mode) {
  switch (mode) {
  case FileObject::modeRead:
    return O_RDONLY;
  case FileObject::modeReadWrite:
    return O_RDWR;
  case FileObject::modeCreate:
    return O_RDWR | O_CREAT | O_TRUNC;
  default:
    throw std::runtime_error("open failed");
  }
}

constexpr uint64_t maxOffset = uint64_t(std::numeric_limits<off_t>::max());

// Tests length first so that the subtraction cannot wrap; offset + length is not formed, as that
// sum could overflow.
bool fits(uint64_t offset, uint64_t length) {
  return length <= maxOffset && offset <= maxOffset - length;
}

}  // namespace

FileObject::FileObject(const std::string& filePath, int32_t openMode)
    : mode(openMode), path(filePath) {
  // A new file gets rw-r--r-- as the umask allows; an existing file keeps
  // its mode.
  fd = ::open(path.c_str(), openFlags(mode) | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error("open failed");
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    throw std::runtime_error("seekg failed");
  }
  size = uint64_t(end);
  // parse reads up to size, so size must be set by now. When parse throws, the destructor does not
  // run for the half-built object, so the descriptor has to be closed here.
  try {
    parse();
  } catch (...) {
    ::close(fd);
    throw;
  }
}

FileObject::~FileObject() { ::close(fd); }

void FileObject::resize(uint64_t newSize) {
  if (newSize > maxOffset)
    throw std::system_error(EFBIG, std::generic_category(), "resize");
  if (::ftruncate(fd, off_t(newSize)) != 0)
    throw std::system_error(errno, std::generic_category(), "resize");
  // Measures the file again so that size holds its real length. Leaving the position at the end
  // does not matter, because pread and pwrite ignore it.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0)
    throw std::runtime_error("seekg failed");
  size = uint64_t(end);
}

namespace {

// A transfer that cannot move every byte (an error, or the end of the file
// for a read) fails at once rather than leaving part of the buffer unfilled.
template <typename Byte, typename Transfer>
bool transferAll(Transfer transfer, Byte* bytes, uint64_t offset, uint64_t length) {
  if (!fits(offset, length))
    return false;
  while (length > 0) {
    const ssize_t n = transfer(bytes, size_t(length), off_t(offset));
    // An interrupted call moved nothing, so the same request is repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    // A call may move fewer bytes than asked: with 10 wanted and 4 moved, the next one asks for 6
    // at offset + 4.
    bytes += n;
    offset += uint64_t(n);
    length -= uint64_t(n);
  }
  return true;
}

}  // namespace

void FileObject::read(uint64_t offset, void* buffer, uint64_t length) {
  const auto pread = [this](uint8_t* bytes, size_t n, off_t at) { return ::pread(fd, bytes, n, at); };
  if (!transferAll(pread, static_cast<uint8_t*>(buffer), offset, length))
    throw std::runtime_error("seekg failed");
}

void FileObject::write(uint64_t offset, const void* buffer, uint64_t length) {
  const auto pwrite = [this](const uint8_t* bytes, size_t n, off_t at) { return ::pwrite(fd, bytes, n, at); };
  if (!transferAll(pwrite, static_cast<const uint8_t*>(buffer), offset, length))
    throw std::runtime_error("seekp failed");
}

void FileObject::forEachMovePiece(uint64_t from, uint64_t to, uint64_t length,
                                  const std::function<void(uint64_t, uint64_t, uint64_t)>& copy) {
  if (from == to)
    return;
  if (to < from) {
    for (uint64_t done = 0; done < length;) {
      const uint64_t piece = std::min(movePieceSize, length - done);
      copy(from + done, to + done, piece);
      done += piece;
    }
  } else {
    // Works back from the end: 150000 bytes go as 65536 at 84464, 65536 at 18928 and last 18928 at
    // 0.
    for (uint64_t left = length; left > 0;) {
      const uint64_t piece = std::min(movePieceSize, left);
      left -= piece;
      copy(from + left, to + left, piece);
    }
  }
}

void FileObject::move(uint64_t from, uint64_t to, uint64_t length) {
  // Holds a whole piece between its read and its write, so a piece may overlap its own target.
  std::vector<uint8_t> buffer(std::min(movePieceSize, length));
  forEachMovePiece(from, to, length, [&](uint64_t pieceFrom, uint64_t pieceTo, uint64_t piece) {
    read(pieceFrom, buffer.data(), piece);
    write(pieceTo, buffer.data(), piece);
  });
}

}  // namespace Zorvan::Core::RIFF
