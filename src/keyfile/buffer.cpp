// see buffer.h
#include "keyfile/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/log.h"
#include "support/wipe.h"
#include "support/xmalloc.h"

namespace {

constexpr uint32_t BUFFER_INITIAL_SIZE = 4096;
constexpr uint32_t BUFFER_GROWTH_SLACK = 4096;

// Every reading operation refuses before touching anything.
void require_length(const Buffer* buffer, uint32_t len)
{
    if (len > buffer_length(buffer))
        fatal_exit("buffer_get trying to get more bytes than in buffer");
}

// Moves the storage to a larger block. The old block is wiped before it is
// released (a plain realloc could leave a copy of key material behind).
void grow_storage(Buffer* buffer, uint32_t new_size)
{
    auto* const larger = static_cast<uint8_t*>(xmalloc(new_size));
    std::memcpy(larger, buffer->data, buffer->allocated);
    secure_wipe(buffer->data, buffer->allocated);
    xfree(buffer->data);
    buffer->data = larger;
    buffer->allocated = new_size;
}

// An emptied buffer is refilled from the start of its storage.
void rewind_if_empty(Buffer* buffer)
{
    if (buffer->read_pos == buffer->write_pos) {
        buffer->read_pos = 0;
        buffer->write_pos = 0;
    }
}

// Moves the unread bytes to the start of the storage when more than half
// of it is taken by consumed bytes; true when it did.
bool compact_if_half_consumed(Buffer* buffer)
{
    if (buffer->read_pos <= buffer->allocated / 2)
        return false;
    std::memmove(buffer->data, buffer->data + buffer->read_pos, buffer->write_pos - buffer->read_pos);
    buffer->write_pos -= buffer->read_pos;
    buffer->read_pos = 0;
    return true;
}

}  // namespace

void buffer_init(Buffer* buffer)
{
    buffer->allocated = BUFFER_INITIAL_SIZE;
    buffer->data = static_cast<uint8_t*>(xmalloc(BUFFER_INITIAL_SIZE));
    buffer->read_pos = 0;
    buffer->write_pos = 0;
}

void buffer_free(Buffer* buffer)
{
    secure_wipe(buffer->data, buffer->allocated);
    xfree(buffer->data);
    buffer->data = nullptr;
    buffer->allocated = 0;
    buffer->read_pos = 0;
    buffer->write_pos = 0;
}

void buffer_reset(Buffer* buffer)
{
    buffer->read_pos = 0;
    buffer->write_pos = 0;
}

void buffer_append(Buffer* buffer, const void* data, uint32_t len)
{
    uint8_t* place = nullptr;
    buffer_extend(buffer, &place, len);
    if (len > 0)
        std::memcpy(place, data, len);
}

void buffer_extend(Buffer* buffer, uint8_t** datap, uint32_t len)
{
    rewind_if_empty(buffer);
    for (;;) {
        // Strictly less: one spare byte always stays at the end.
        if (buffer->write_pos + len < buffer->allocated) {
            *datap = buffer->data + buffer->write_pos;
            buffer->write_pos += len;
            return;
        }
        if (compact_if_half_consumed(buffer))
            continue;
        grow_storage(buffer, buffer->allocated + len + BUFFER_GROWTH_SLACK);
    }
}

void buffer_reserve(Buffer* buffer, uint32_t len, uint32_t most)
{
    rewind_if_empty(buffer);
    // One spare byte stays at the end, as buffer_extend keeps it.
    const auto room = [buffer, len] { return uint64_t{buffer->write_pos} + len < buffer->allocated; };
    if (room() || (compact_if_half_consumed(buffer) && room()))
        return;
    const uint64_t needed = uint64_t{buffer->write_pos} + len + 1;
    // Where doubling twice would pass the limit, the limit at once: else a
    // buffer filled to its limit would grow once more for its spare byte.
    uint64_t doubled = uint64_t{buffer->allocated} * 2;
    if (doubled * 2 > most)
        doubled = std::min<uint64_t>(doubled * 2, most);
    grow_storage(buffer, static_cast<uint32_t>(std::min<uint64_t>(std::max(doubled, needed), UINT32_MAX)));
}

uint32_t buffer_length(const Buffer* buffer)
{
    return buffer->write_pos - buffer->read_pos;
}

void buffer_get(Buffer* buffer, void* dest, uint32_t len)
{
    require_length(buffer, len);
    if (len > 0)
        std::memcpy(dest, buffer->data + buffer->read_pos, len);
    buffer->read_pos += len;
}

void buffer_skip(Buffer* buffer, uint32_t len)
{
    require_length(buffer, len);
    buffer->read_pos += len;
}

void buffer_trim_tail(Buffer* buffer, uint32_t len)
{
    require_length(buffer, len);
    buffer->write_pos -= len;
}

uint8_t* buffer_data(const Buffer* buffer)
{
    return buffer->data + buffer->read_pos;
}

void buffer_dump_hex(const Buffer* buffer)
{
    for (uint32_t i = buffer->read_pos; i < buffer->write_pos; i++)
        std::fprintf(stderr, " %02x", buffer->data[i]);
    std::fprintf(stderr, "\n");
}
