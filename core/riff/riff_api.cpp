/*
 * Exposes the chunk tree to C callers as opaque handles and turns C++ exceptions into status codes
 * or null. The open calls hand out an object that owns its whole tree, so closing it ends the life
 * of its chunk handles too. Queries check the handle and read the tree directly. Edits check the
 * kind of chunk first, then run the change inside noThrow. A handle must come from these calls and
 * still be live.
 */
#include "c_boundary.h"
#include "riff/cache_object.h"
#include "riff/file_object.h"

#include <zorvan/core.h>

#include <stdexcept>

using namespace Zorvan::Core;
using namespace Zorvan::Core::RIFF;

namespace {

// Handles are the objects and chunks themselves.
Object* objectOf(zorvan_core_riff_object* handle) { return reinterpret_cast<Object*>(handle); }

// One cast serves const and non-const handles, so a function that takes a const handle must itself
// take care not to change the chunk.
Chunk* chunkOf(const zorvan_core_riff_chunk* handle) {
  return reinterpret_cast<Chunk*>(const_cast<zorvan_core_riff_chunk*>(handle));
}

// Takes a Chunk pointer so that a derived chunk is converted to its base before the cast; chunkOf
// casts back to exactly that type. Null stays null.
zorvan_core_riff_chunk* handleOf(Chunk* chunk) {
  return reinterpret_cast<zorvan_core_riff_chunk*>(chunk);
}

// Gives null both for a null handle and for a chunk that is not a group, so callers need one test.
GroupChunk* groupOf(const zorvan_core_riff_chunk* handle) {
  return dynamic_cast<GroupChunk*>(chunkOf(handle));
}

DataChunk* dataOf(const zorvan_core_riff_chunk* handle) {
  return dynamic_cast<DataChunk*>(chunkOf(handle));
}

template <typename Make>
zorvan_core_status openWith(zorvan_core_riff_object** out, Make&& make) {
  if (out == nullptr)
    return ZORVAN_CORE_FAILED;
  // *out is assigned after make returns, so it keeps its old value when construction throws. The
  // conversion to Object comes before the cast to a handle because objectOf casts back to that
  // type.
  return noThrow<zorvan_core_status>(ZORVAN_CORE_FAILED, [&] {
    *out = reinterpret_cast<zorvan_core_riff_object*>(static_cast<Object*>(make()));
    return ZORVAN_CORE_SUCCESS;
  });
}

// An edit of a data chunk: -200 for anything else, -1 when it throws.
template <typename Edit>
zorvan_core_status editData(const zorvan_core_riff_chunk* handle, Edit&& edit) {
  DataChunk* chunk = dataOf(handle);
  if (chunk == nullptr)
    return ZORVAN_CORE_INVALID_CHUNK;
  return noThrow<zorvan_core_status>(ZORVAN_CORE_FAILED, [&] {
    edit(*chunk);
    return ZORVAN_CORE_SUCCESS;
  });
}

// An addition to a group: null for anything else and when it throws.
template <typename Add>
zorvan_core_riff_chunk* addTo(zorvan_core_riff_chunk* handle, Add&& add) {
  GroupChunk* group = groupOf(handle);
  if (group == nullptr)
    return nullptr;
  return noThrow<zorvan_core_riff_chunk*>(nullptr, [&] { return handleOf(add(*group)); });
}

// Throws so that noThrow in the calling helper turns the error into a failed status. Null with
// length 0 passes.
void checkBuffer(const void* buffer, uint32_t length) {
  if (buffer == nullptr && length > 0)
    throw std::invalid_argument("no buffer");
}

}  // namespace

zorvan_core_status zorvan_core_riff_open_file(const char* path, int32_t mode,
                                              zorvan_core_riff_object** out) {
  // The path becomes a std::string, which must not be built from null; noThrow could not catch
  // that.
  if (path == nullptr)
    return ZORVAN_CORE_FAILED;
  return openWith(out, [&] { return new FileObject(path, mode); });
}

zorvan_core_status zorvan_core_riff_open_buffer_ro(const void* data, uint64_t size,
                                                   zorvan_core_riff_object** out) {
  return openWith(out, [&] { return new MemoryObject(data, size); });
}

zorvan_core_status zorvan_core_riff_open_buffer_rw(void* data, uint64_t size, uint64_t capacity,
                                                   zorvan_core_riff_object** out) {
  return openWith(out, [&] { return new MemoryObject(data, size, capacity); });
}

// Fails for all arguments and leaves the out pointer untouched.
zorvan_core_status zorvan_core_riff_open_asset(const char*, int32_t, zorvan_core_riff_object**) {
  return ZORVAN_CORE_FAILED;
}

zorvan_core_status zorvan_core_riff_open_cache(uint64_t capacity, zorvan_core_riff_object** out) {
  return openWith(out, [&] { return new CacheObject(capacity); });
}

// The virtual destructor picks the right kind of object, and delete accepts null.
void zorvan_core_riff_close(zorvan_core_riff_object* object) { delete objectOf(object); }

void zorvan_core_riff_flush(zorvan_core_riff_object* object) {
  // The cast gives null for a null handle and for objects that are not files, so both are ignored.
  if (auto* file = dynamic_cast<FileObject*>(objectOf(object)))
    file->flush();
}

// Gives the first top-level chunk, or null when the content is empty. Any further top-level chunks
// are reached through its next links or as children of the virtual root.
zorvan_core_riff_chunk* zorvan_core_riff_object_get_root_chunk(zorvan_core_riff_object* object) {
  if (object == nullptr || objectOf(object)->root.children.empty())
    return nullptr;
  return handleOf(objectOf(object)->root.children.front().get());
}

zorvan_core_riff_chunk* zorvan_core_riff_object_get_virtual_root_chunk(zorvan_core_riff_object* object) {
  return object == nullptr ? nullptr : handleOf(&objectOf(object)->root);
}

uint64_t zorvan_core_riff_cache_get_capacity(zorvan_core_riff_object* object) {
  // Files give 0, and so do read-only buffers, whose capacity is 0.
  const auto* memory = dynamic_cast<const MemoryObject*>(objectOf(object));
  return memory == nullptr ? 0 : memory->capacity;
}

uint64_t zorvan_core_riff_cache_get_size(zorvan_core_riff_object* object) {
  return object == nullptr ? 0 : objectOf(object)->size;
}

void zorvan_core_riff_cache_clear(zorvan_core_riff_object* object) {
  if (auto* cache = dynamic_cast<CacheObject*>(objectOf(object)))
    cache->clear();
}

uint32_t zorvan_core_riff_chunk_get_id(const zorvan_core_riff_chunk* chunk) {
  return chunk == nullptr ? 0 : chunkOf(chunk)->id;
}

uint32_t zorvan_core_riff_chunk_get_group_id(const zorvan_core_riff_chunk* chunk) {
  // Data chunks have no group type and report 0, as a null handle does.
  const GroupChunk* group = groupOf(chunk);
  return group == nullptr ? 0 : group->groupType;
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_get_parent(const zorvan_core_riff_chunk* chunk) {
  return chunk == nullptr ? nullptr : handleOf(chunkOf(chunk)->parent);
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_get_next(const zorvan_core_riff_chunk* chunk) {
  return chunk == nullptr ? nullptr : handleOf(chunkOf(chunk)->next);
}

uint32_t zorvan_core_riff_chunk_get_child_count(const zorvan_core_riff_chunk* chunk) {
  const GroupChunk* group = groupOf(chunk);
  return group == nullptr ? 0 : uint32_t(group->children.size());
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_get_child(const zorvan_core_riff_chunk* chunk,
                                                         uint32_t index) {
  const GroupChunk* group = groupOf(chunk);
  // Valid indexes run from 0 to the child count minus 1: with 3 children, index 3 gives null.
  if (group == nullptr || index >= group->children.size())
    return nullptr;
  return handleOf(group->children[index].get());
}

// This is the size field of the chunk header, so a pad byte is not counted; for a group it
// includes the 4 bytes of the group type.
uint32_t zorvan_core_riff_chunk_get_data_size(const zorvan_core_riff_chunk* chunk) {
  return chunk == nullptr ? 0 : chunkOf(chunk)->size;
}

zorvan_core_status zorvan_core_riff_chunk_set_data_size(zorvan_core_riff_chunk* chunk, uint32_t size) {
  return editData(chunk, [&](DataChunk& data) { data.setDataSize(size); });
}

zorvan_core_status zorvan_core_riff_chunk_get_data(const zorvan_core_riff_chunk* chunk, void* buffer,
                                                   uint32_t length, uint32_t offset) {
  // The kind of chunk is checked before the buffer: a null buffer with length 4 gives -200 on a
  // group but -1 on a data chunk.
  return editData(chunk, [&](DataChunk& data) {
    checkBuffer(buffer, length);
    data.readData(buffer, length, offset);
  });
}

zorvan_core_status zorvan_core_riff_chunk_set_data(zorvan_core_riff_chunk* chunk, const void* buffer,
                                                   uint32_t length, uint32_t offset) {
  return editData(chunk, [&](DataChunk& data) {
    checkBuffer(buffer, length);
    data.writeData(buffer, length, offset);
  });
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_chunk(zorvan_core_riff_chunk* group,
                                                         const zorvan_core_riff_chunk* chunk) {
  // The lambda dereferences the source chunk, while addTo checks just the target, so a null source
  // is turned away here.
  if (chunk == nullptr)
    return nullptr;
  return addTo(group, [&](GroupChunk& to) { return to.addChild(*chunkOf(chunk)); });
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_cache(zorvan_core_riff_chunk* group,
                                                         zorvan_core_riff_object* cache) {
  // A file, a plain buffer object or null fails this cast, and the call then returns null.
  const auto* source = dynamic_cast<const CacheObject*>(objectOf(cache));
  if (source == nullptr)
    return nullptr;
  return addTo(group, [&](GroupChunk& to) { return to.addCache(*source); });
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_data_chunk(zorvan_core_riff_chunk* group,
                                                              uint32_t id, const void* data,
                                                              uint32_t size) {
  return addTo(group, [&](GroupChunk& to) { return to.addDataChunk(id, data, size); });
}

zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_group_chunk(zorvan_core_riff_chunk* group,
                                                               uint32_t id, uint32_t group_id) {
  return addTo(group, [&](GroupChunk& to) { return to.addGroupChunk(id, group_id); });
}

// On success the caller's handle is replaced by what recycle returns. When recycle throws, the
// assignment is not reached and the handle keeps its value.
zorvan_core_status zorvan_core_riff_chunk_recycle(zorvan_core_riff_chunk** chunk) {
  if (chunk == nullptr || *chunk == nullptr)
    return ZORVAN_CORE_INVALID_CHUNK;
  Chunk* recycled = chunkOf(*chunk);
  // The parent does the work below, so a chunk without one is refused before the pointer is used.
  if (recycled->parent == nullptr)
    return ZORVAN_CORE_FAILED;
  return noThrow<zorvan_core_status>(ZORVAN_CORE_FAILED, [&] {
    *chunk = handleOf(recycled->parent->recycle(*recycled));
    return ZORVAN_CORE_SUCCESS;
  });
}

// Takes the handle by value, so unlike recycle it leaves the caller's variable as it was.
zorvan_core_status zorvan_core_riff_chunk_remove(zorvan_core_riff_chunk* chunk) {
  if (chunk == nullptr)
    return ZORVAN_CORE_INVALID_CHUNK;
  Chunk* removed = chunkOf(chunk);
  if (removed->parent == nullptr)
    return ZORVAN_CORE_FAILED;
  return noThrow<zorvan_core_status>(ZORVAN_CORE_FAILED, [&] {
    removed->parent->remove(*removed);
    return ZORVAN_CORE_SUCCESS;
  });
}
