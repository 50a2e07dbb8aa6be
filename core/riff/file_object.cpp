#include "riff/file_object.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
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
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0)
    throw std::runtime_error("seekg failed");
  size = uint64_t(end);
}

// A read that cannot deliver every byte (an error or the end of the file)
// fails at once rather than leaving part of the buffer unfilled.
void FileObject::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!fits(offset, length))
    throw std::runtime_error("seekg failed");
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pread(fd, bytes, length, off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("seekg failed");
    bytes += n;
    offset += uint64_t(n);
    length -= uint64_t(n);
  }
}

void FileObject::write(uint64_t offset, const void* buffer, uint64_t length) {
  if (!fits(offset, length))
    throw std::runtime_error("seekp failed");
  auto* bytes = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, bytes, length, off_t(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("seekp failed");
    bytes += n;
    offset += uint64_t(n);
    length -= uint64_t(n);
  }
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
    for (uint64_t left = length; left > 0;) {
      const uint64_t piece = std::min(movePieceSize, left);
      left -= piece;
      copy(from + left, to + left, piece);
    }
  }
}

void FileObject::move(uint64_t from, uint64_t to, uint64_t length) {
  std::vector<uint8_t> buffer(std::min(movePieceSize, length));
  forEachMovePiece(from, to, length, [&](uint64_t pieceFrom, uint64_t pieceTo, uint64_t piece) {
    read(pieceFrom, buffer.data(), piece);
    write(pieceTo, buffer.data(), piece);
  });
}

}  // namespace Zorvan::Core::RIFF
