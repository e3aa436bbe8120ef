// Feeds arbitrary bytes to both key file loaders as a key file. A fatal exit
// (over-read, bad string length, cipher number without a cipher) is an
// expected outcome: it jumps back here and the next input runs.
//
// This program brings its own allocation routines (the library's are then
// not linked in) and hands GMP tracked ones too, so that the memory a load
// left behind when it jumped out is released, and a load that returns
// normally but leaves memory behind is reported as a finding.
#include <gmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "keyfile/keyfile.h"
#include "support/log.h"
#include "support/xmalloc.h"

namespace {

std::unordered_set<void*>& live_blocks()
{
    static std::unordered_set<void*> blocks;
    return blocks;
}

void* tracked_alloc(size_t size)
{
    void* const block = std::malloc(size);
    if (block != nullptr)
        live_blocks().insert(block);
    return block;
}

void* tracked_realloc(void* block, size_t new_size)
{
    void* const resized = std::realloc(block, new_size);
    if (resized != nullptr) {
        live_blocks().erase(block);
        live_blocks().insert(resized);
    }
    return resized;
}

void tracked_free(void* block)
{
    live_blocks().erase(block);
    std::free(block);
}

void* gmp_alloc(size_t size)
{
    return tracked_alloc(size);
}

void* gmp_realloc(void* block, size_t, size_t new_size)
{
    return tracked_realloc(block, new_size);
}

void gmp_free(void* block, size_t)
{
    tracked_free(block);
}

}  // namespace

void* xmalloc(uint32_t size)
{
    void* const block = tracked_alloc(size);
    if (block == nullptr)
        fatal_exit("xmalloc: out of memory (allocating %d bytes)", static_cast<int32_t>(size));
    return block;
}

void* xrealloc(void* block, uint32_t new_size)
{
    if (block == nullptr)
        fatal_exit("xrealloc: NULL pointer given as argument");
    void* const resized = tracked_realloc(block, new_size);
    if (resized == nullptr)
        fatal_exit("xrealloc: out of memory (new_size %d bytes)", static_cast<int32_t>(new_size));
    return resized;
}

void xfree(void* block)
{
    if (block == nullptr)
        fatal_exit("xfree: NULL pointer given as argument");
    tracked_free(block);
}

char* xstrcopy(const char* text)
{
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);
    char* const copy = static_cast<char*>(xmalloc(static_cast<uint32_t>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}

namespace {

// The passphrase of the seed files, so that mutations of them get decrypted
// and parsed past the check bytes; the empty one opens cipher 0 files.
constexpr const char* PASSPHRASES[] = {"", "correct horse"};

// One in-memory file for the whole run, named through /proc.
const std::string& input_path()
{
    static const std::string path = [] {
        const int fd = ::memfd_create("keyfile", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void store_input(const uint8_t* data, size_t size)
{
    const int fd = std::stoi(input_path().substr(std::string("/proc/self/fd/").size()));
    if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
}

void load_public(const char* path, const char*)
{
    RSAPublicKey key;
    char* comment = nullptr;
    if (keyfile_load_public(path, &key, &comment) == 1) {
        rsa_clear_public_key(&key);
        xfree(comment);
    }
}

void load_private(const char* path, const char* passphrase)
{
    RSAPrivateKey key;
    char* comment = nullptr;
    if (keyfile_load_private(path, passphrase, &key, &comment) == 1) {
        rsa_clear_private_key(&key);
        xfree(comment);
    }
}

// Runs one load; a fatal exit inside it lands back here and what it had
// allocated is released. A normal return must leave nothing allocated.
void run_guarded(void (*load)(const char*, const char*), const char* passphrase)
{
    std::jmp_buf target;
    fatal_jump_target = &target;
    if (setjmp(target) == 0) {
        load(input_path().c_str(), passphrase);
        if (!live_blocks().empty()) {
            std::fprintf(stderr, "keyfile_fuzz: %zu block(s) left allocated after a load\n", live_blocks().size());
            std::abort();
        }
    }
    fatal_jump_target = nullptr;
    for (void* block : live_blocks())
        std::free(block);
    live_blocks().clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    store_input(data, size);
    run_guarded(load_public, nullptr);
    for (const char* passphrase : PASSPHRASES)
        run_guarded(load_private, passphrase);
    return 0;
}
