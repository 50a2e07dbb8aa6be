// Untrusted bytes opened read-only: walking the tree and reading every chunk
// stays inside the buffer, edits fail without writing it, and the same bytes
// in a read-write buffer take a few edits after which a fresh parse of the
// result gives the same tree.
#include "riff_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace Zorvan::Test::Riff;

namespace {

void collect(zorvan_core_riff_chunk* chunk, std::vector<zorvan_core_riff_chunk*>& all) {
  std::vector<zorvan_core_riff_chunk*> pending{chunk};
  while (!pending.empty()) {
    zorvan_core_riff_chunk* c = pending.back();
    pending.pop_back();
    all.push_back(c);
    for (uint32_t i = 0; i < zorvan_core_riff_chunk_get_child_count(c); ++i)
      pending.push_back(zorvan_core_riff_chunk_get_child(c, i));
  }
}

void readEverything(zorvan_core_riff_object* object) {
  std::vector<zorvan_core_riff_chunk*> all;
  collect(zorvan_core_riff_object_get_virtual_root_chunk(object), all);
  std::vector<uint8_t> data(4096);
  for (zorvan_core_riff_chunk* chunk : all) {
    // Sizes are untrusted: read the front and the last byte.
    const uint32_t size = zorvan_core_riff_chunk_get_data_size(chunk);
    zorvan_core_riff_chunk_get_data(chunk, data.data(), std::min<uint32_t>(size, 4096), 0);
    zorvan_core_riff_chunk_get_data(chunk, data.data(), 1, size - 1);
    zorvan_core_riff_chunk_get_next(chunk);
    zorvan_core_riff_chunk_get_group_id(chunk);
  }
}

void expectReparsesAlike(zorvan_core_riff_object* object) {
  const Bytes content = contentOf(*objectOf(object));
  zorvan_core_riff_object* fresh = nullptr;
  if (zorvan_core_riff_open_buffer_ro(content.data(), content.size(), &fresh) != ZORVAN_CORE_SUCCESS)
    std::abort();
  if (describe(fresh) != describe(object))
    std::abort();
  zorvan_core_riff_close(fresh);
}

void editAndCheck(const uint8_t* script, size_t size, zorvan_core_riff_object* object) {
  for (size_t step = 0; step < 6 && step < size; ++step) {
    std::vector<zorvan_core_riff_chunk*> all;
    collect(zorvan_core_riff_object_get_virtual_root_chunk(object), all);
    zorvan_core_riff_chunk* chunk = all[script[size - 1 - step] % all.size()];
    zorvan_core_riff_chunk* parent = zorvan_core_riff_chunk_get_parent(chunk);
    switch (script[step] % 6) {
    case 0:
      zorvan_core_riff_chunk_recycle(&chunk);
      break;
    case 1:
      zorvan_core_riff_chunk_remove(chunk);
      break;
    case 2:
      zorvan_core_riff_chunk_set_data_size(chunk, zorvan_core_riff_chunk_get_data_size(chunk) + script[step] % 7 - 3);
      break;
    case 3:
      zorvan_core_riff_chunk_add_data_chunk(chunk, 0x61746164, "0123456789abcdef", uint32_t(script[step] % 13));
      break;
    case 4:
      zorvan_core_riff_chunk_add_group_chunk(chunk, 0x5453494C, 0x4F464E49);
      break;
    default:
      zorvan_core_riff_chunk_add_chunk(parent != nullptr ? parent : chunk, chunk);
      break;
    }
    expectReparsesAlike(object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);  // exact size: ASan catches over-reads
  zorvan_core_riff_object* object = nullptr;
  if (zorvan_core_riff_open_buffer_ro(bytes.data(), bytes.size(), &object) != ZORVAN_CORE_SUCCESS)
    return 0;
  readEverything(object);
  zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_virtual_root_chunk(object);
  zorvan_core_riff_chunk* first = zorvan_core_riff_object_get_root_chunk(object);
  zorvan_core_riff_chunk_add_data_chunk(root, 0x61746164, "x", 1);
  zorvan_core_riff_chunk_add_chunk(root, first);
  zorvan_core_riff_chunk_set_data_size(first, 0);
  zorvan_core_riff_chunk* recycled = first;
  zorvan_core_riff_chunk_recycle(&recycled);
  // Last: removing the only chunk writes nothing and may succeed.
  zorvan_core_riff_chunk_remove(first);
  zorvan_core_riff_close(object);
  if (!std::equal(bytes.begin(), bytes.end(), data))
    std::abort();  // a read-only buffer was written

  std::vector<uint8_t> room(size + 256);
  std::copy(data, data + size, room.begin());
  if (zorvan_core_riff_open_buffer_rw(room.data(), size, room.size(), &object) != ZORVAN_CORE_SUCCESS)
    std::abort();  // the same bytes opened read-only
  editAndCheck(data, size, object);
  zorvan_core_riff_close(object);
  return 0;
}
