#include "tool/keys.h"

#include <gmp.h>
#include <sys/stat.h>

#include "keyfile/keyfile.h"
#include "rsa/rsa.h"
#include "support/xmalloc.h"

namespace {

std::string decimal(const mpz_t value)
{
    char* text = mpz_get_str(nullptr, 10, value);
    std::string result = text;
    void (*free_function)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(text, result.size() + 1);
    return result;
}

}  // namespace

const std::vector<std::string>& known_key_files()
{
    static const std::vector<std::string> files{"cipher0-none.key", "cipher1-idea.key",
                                                "cipher2-des.key",  "cipher3-3des.key",
                                                "cipher4-tss.key",  "cipher5-arcfour.key"};
    return files;
}

std::string install_known_key(const FakeUser& user, const std::string& file, const std::string& name)
{
    const std::string path = user.work() + "/" + name;
    write_file(path, read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/" + file), 0600);
    return path;
}

std::string known_public_line(const std::string& comment)
{
    return "1024 37 " + KNOWN_N + " " + comment + "\n";
}

LoadedKey load_key(const std::string& path, const std::string& passphrase)
{
    LoadedKey loaded;
    RSAPrivateKey key{};
    char* comment = nullptr;
    if (!keyfile_load_private(path.c_str(), passphrase.c_str(), &key, &comment))
        return loaded;
    loaded.ok = true;
    loaded.bits = key.bits;
    loaded.n = decimal(key.n);
    loaded.e = decimal(key.e);
    loaded.d = decimal(key.d);
    loaded.p = decimal(key.p);
    loaded.q = decimal(key.q);
    loaded.u = decimal(key.u);
    loaded.comment = comment;
    xfree(comment);
    rsa_clear_private_key(&key);
    return loaded;
}

std::string public_line_of(const LoadedKey& key)
{
    return std::to_string(key.bits) + " " + key.e + " " + key.n + " " + key.comment + "\n";
}

void give_seed_file(const FakeUser& user)
{
    ::mkdir((user.home() + "/zef").c_str(), 0755);
    std::string seed(512, '\0');
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<char>(i * 7 + 3);
    write_file(user.home() + "/zef/random.bin", seed, 0600);
}

std::string saved_lines(const std::string& key, const std::string& line)
{
    return "Your identification has been saved in " + key + ".\nYour public key is:\n" + line +
           "Your public key has been saved in " + key + ".pub\n";
}
