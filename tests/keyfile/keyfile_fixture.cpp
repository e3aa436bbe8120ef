// see keyfile_fixture.h
#include "keyfile_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/vectors.h"
#include "crypto/cipher.h"
#include "keyfile/bufaux.h"

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> test_data(const std::string& name)
{
    return read_bytes(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/" + name);
}

VectorKey::VectorKey()
{
    const auto blocks = read_vector_file("keyfiles/keyfiles.vec");
    const VectorBlock& b = blocks.at(0);
    key.bits = static_cast<uint32_t>(std::stoul(b.at("Bits")));
    mpz_init_set_str(key.n, b.at("n").c_str(), 10);
    mpz_init_set_str(key.e, b.at("e").c_str(), 10);
    mpz_init_set_str(key.d, b.at("d").c_str(), 10);
    mpz_init_set_str(key.u, b.at("u").c_str(), 10);
    mpz_init_set_str(key.p, b.at("p").c_str(), 10);
    mpz_init_set_str(key.q, b.at("q").c_str(), 10);
    comment = b.at("Comment");
    const auto check_bytes = from_hex(b.at("CheckBytes"));
    check[0] = check_bytes.at(0);
    check[1] = check_bytes.at(1);
}

VectorKey::~VectorKey()
{
    rsa_clear_private_key(&key);
}

bool same_private_key(const RSAPrivateKey& a, const RSAPrivateKey& b)
{
    return a.bits == b.bits && mpz_cmp(a.n, b.n) == 0 && mpz_cmp(a.e, b.e) == 0 && mpz_cmp(a.d, b.d) == 0 &&
           mpz_cmp(a.u, b.u) == 0 && mpz_cmp(a.p, b.p) == 0 && mpz_cmp(a.q, b.q) == 0;
}

RandomState pool_giving(uint8_t r1, uint8_t r2)
{
    RandomState state;
    std::memset(&state, 0, sizeof state);
    state.pool_bytes[0] = r1;
    state.pool_bytes[1] = r2;
    state.next_available_byte = 0;
    return state;
}

namespace {

std::vector<uint8_t> unread(Buffer* b)
{
    return {buffer_data(b), buffer_data(b) + buffer_length(b)};
}

}  // namespace

std::vector<uint8_t> build_key_file(int cipher, const char* passphrase, const RSAPrivateKey& key,
                                    const std::string& comment, const uint8_t check[2])
{
    Buffer part;
    buffer_init(&part);
    const uint8_t checks[4] = {check[0], check[1], check[0], check[1]};
    buffer_append(&part, checks, 4);
    for (const mpz_t* value : {&key.d, &key.u, &key.p, &key.q})
        buffer_put_mpz(&part, *value);
    while (buffer_length(&part) % 8 != 0)
        buffer_put_byte(&part, 0);

    Buffer file;
    buffer_init(&file);
    buffer_append(&file, "ZEF PRIVATE KEY FILE FORMAT 1.1\n", 33);  // with the 0x00 end byte
    buffer_put_byte(&file, cipher);
    buffer_put_uint32(&file, 0);
    buffer_put_uint32(&file, key.bits);
    buffer_put_mpz(&file, key.n);
    buffer_put_mpz(&file, key.e);
    buffer_put_string(&file, comment.data(), static_cast<uint32_t>(comment.size()));
    uint8_t* place = nullptr;
    const uint32_t length = buffer_length(&part);
    buffer_extend(&file, &place, length);
    CipherContext context;
    cipher_set_passphrase_key(&context, cipher, passphrase, 1);
    cipher_encrypt(&context, place, buffer_data(&part), length);
    auto bytes = unread(&file);
    buffer_free(&part);
    buffer_free(&file);
    return bytes;
}

uint32_t clear_part_length(const RSAPrivateKey& key, const std::string& comment)
{
    const auto mp = [](const mpz_t v) { return static_cast<uint32_t>(2 + (mpz_sizeinbase(v, 2) + 7) / 8); };
    return 42 + mp(key.n) + mp(key.e) + 4 + static_cast<uint32_t>(comment.size());
}

uint32_t private_values_length(const RSAPrivateKey& key)
{
    const auto mp = [](const mpz_t v) { return static_cast<uint32_t>(2 + (mpz_sizeinbase(v, 2) + 7) / 8); };
    return 4 + mp(key.d) + mp(key.u) + mp(key.p) + mp(key.q);
}

ChildResult run_in_child(const std::function<int()>& body)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[1]);
        // An exit() in the child (the fatal path) ends it at once with its
        // status: the leak check at exit would cost far more than the test.
        ::on_exit([](int status, void*) { ::_exit(status); }, nullptr);
        const int result = body();
        std::fflush(nullptr);
        ::_exit(result);
    }
    ::close(pipe_fds[1]);
    ChildResult child{0, ""};
    char chunk[512];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0)
        child.error_output.append(chunk, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return child;
}
