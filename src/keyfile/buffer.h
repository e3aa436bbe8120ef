// A growable byte buffer: appended at the end, consumed from the front.
// Release always wipes the whole storage, since it may hold key material.
#pragma once

#include <cstdint>
#include <span>

struct Buffer {
    uint8_t* data;       // storage, from xmalloc
    uint32_t allocated;  // bytes of storage
    uint32_t read_pos;   // first unread byte
    uint32_t write_pos;  // one past the last written byte; always < allocated
};

// 4096 bytes of storage, both positions 0.
void buffer_init(Buffer* buffer);

// Wipes every allocated byte, then releases the storage.
void buffer_free(Buffer* buffer);

// Empties the buffer without wiping or releasing.
void buffer_reset(Buffer* buffer);

// Appends len bytes.
void buffer_append(Buffer* buffer, const void* data, uint32_t len);

// Reserves len bytes at the end and stores a pointer to them in *datap. The
// pointer is valid until the next append, extend or free.
void buffer_extend(Buffer* buffer, uint8_t** datap, uint32_t len);

// Makes room for len more bytes at the end, as buffer_extend would, except
// that storage that must grow at least doubles: a long run of appends (a
// large file read a chunk at a time) then copies each byte a bounded number
// of times instead of once per chunk. The doubling stops at most bytes of
// storage (more only when the len bytes need it), so that a reader with a
// limit never holds twice its limit. Positions and contents are unchanged
// but for a compaction; pointers handed out before are no longer valid.
void buffer_reserve(Buffer* buffer, uint32_t len, uint32_t most = UINT32_MAX);

// Number of unread bytes.
uint32_t buffer_length(const Buffer* buffer);

// Consume / drop bytes. Fatal when len exceeds the length:
// "buffer_get trying to get more bytes than in buffer".
void buffer_get(Buffer* buffer, void* dest, uint32_t len);
void buffer_skip(Buffer* buffer, uint32_t len);
void buffer_trim_tail(Buffer* buffer, uint32_t len);

// The first unread byte.
uint8_t* buffer_data(const Buffer* buffer);

// Writes the unread bytes to standard error as " %02x" each, then "\n".
void buffer_dump_hex(const Buffer* buffer);

// The unread bytes, valid until the next append, extend or free.
inline std::span<const uint8_t> buffer_span(const Buffer* buffer)
{
    return {buffer_data(buffer), buffer_length(buffer)};
}

// A Buffer that is set up where it is declared and wiped and released on
// every way out of its scope.
class ScopedBuffer {
public:
    ScopedBuffer() { buffer_init(&buffer_); }
    ~ScopedBuffer() { buffer_free(&buffer_); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    Buffer* get() { return &buffer_; }
    const Buffer* get() const { return &buffer_; }
    std::span<const uint8_t> span() const { return buffer_span(&buffer_); }

private:
    Buffer buffer_;
};
