// see free_watch.h
//
// With AddressSanitizer the allocator's own free hook is used. Otherwise free
// itself is replaced in this test program and forwards to the C library.
#include "common/free_watch.h"

#include <algorithm>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define FREE_WATCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FREE_WATCH_ASAN 1
#endif
#endif

#ifdef FREE_WATCH_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

bool watching = false;
bool in_hook = false;  // copying allocates and releases memory itself
std::vector<std::vector<uint8_t>>* recorded = nullptr;

void record_block(const void* block, size_t size)
{
    if (!watching || in_hook || block == nullptr)
        return;
    in_hook = true;
    const auto* const bytes = static_cast<const uint8_t*>(block);
    recorded->emplace_back(bytes, bytes + size);
    in_hook = false;
}

}  // namespace

#ifdef FREE_WATCH_ASAN

namespace {

void on_malloc(const volatile void*, size_t) {}

void on_free(const volatile void* block)
{
    const void* const p = const_cast<const void*>(block);
    if (watching && !in_hook && p != nullptr)
        record_block(p, __sanitizer_get_allocated_size(p));
}

void install_hooks()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
}

}  // namespace

#else

extern "C" void __libc_free(void* block);

extern "C" void free(void* block)
{
    if (watching && !in_hook && block != nullptr)
        record_block(block, malloc_usable_size(block));
    __libc_free(block);
}

namespace {
void install_hooks() {}
}  // namespace

#endif

void free_watch_start()
{
    install_hooks();
    recorded = new std::vector<std::vector<uint8_t>>();
    watching = true;
}

std::vector<std::vector<uint8_t>> free_watch_stop()
{
    watching = false;
    std::vector<std::vector<uint8_t>> blocks = std::move(*recorded);
    delete recorded;
    recorded = nullptr;
    return blocks;
}

bool blocks_contain(const std::vector<std::vector<uint8_t>>& blocks, const std::vector<uint8_t>& needle)
{
    return std::any_of(blocks.begin(), blocks.end(), [&](const std::vector<uint8_t>& block) {
        return std::search(block.begin(), block.end(), needle.begin(), needle.end()) != block.end();
    });
}

bool blocks_contain(const std::vector<std::vector<uint8_t>>& blocks, const std::string& needle)
{
    return blocks_contain(blocks, std::vector<uint8_t>(needle.begin(), needle.end()));
}
