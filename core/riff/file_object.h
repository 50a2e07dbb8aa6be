#pragma once

#include "riff/object.h"

#include <functional>
#include <string>

namespace Zorvan::Core::RIFF {

// RIFF content in a file. All access goes through the descriptor opened
// here, so a path that is renamed or replaced later is never touched, and
// the file's permission bits are never changed.
class FileObject : public Object {
public:
  enum Mode : int32_t { modeRead = 0, modeReadWrite = 1, modeCreate = 2 };

  // The size of the pieces in which move copies.
  static constexpr uint64_t movePieceSize = 65536;

  FileObject(const std::string& path, int32_t mode);
  ~FileObject() override;

  void resize(uint64_t newSize) override;
  void read(uint64_t offset, void* buffer, uint64_t length) override;
  void write(uint64_t offset, const void* buffer, uint64_t length) override;
  void move(uint64_t from, uint64_t to, uint64_t length) override;
  // Writes reach the file at once; there is nothing to flush.
  void flush() {}

  // The pieces of a move in the order they are copied: the lowest first when
  // the bytes move down, the highest first when they move up, so that no
  // piece overwrites bytes still to be read.
  static void forEachMovePiece(uint64_t from, uint64_t to, uint64_t length,
                               const std::function<void(uint64_t from, uint64_t to, uint64_t length)>& copy);

  const int32_t mode;
  const std::string path;

private:
  int fd = -1;
};

}  // namespace Zorvan::Core::RIFF
