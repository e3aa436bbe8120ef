#include "tool/keys.h"

#include <gmp.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "common/decimal.h"
#include "common/peer_tools.h"
#include "crypto/cipher.h"
#include "keyfile/keyfile.h"
#include "rsa/rsa.h"
#include "support/xmalloc.h"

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

void save_known_key(const std::string& path, const std::string& passphrase, void (*change)(RSAPrivateKey* key),
                    const char* new_comment)
{
    const std::string source = std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/cipher0-none.key";
    RSAPrivateKey key{};
    char* comment = nullptr;
    if (!keyfile_load_private(source.c_str(), "", &key, &comment))
        throw std::runtime_error("cannot load " + source);
    if (change != nullptr)
        change(&key);
    RandomState zero_pool{};
    const int saved = keyfile_save_private(path.c_str(), passphrase.c_str(), &key,
                                           new_comment != nullptr ? new_comment : comment, &zero_pool);
    xfree(comment);
    rsa_clear_private_key(&key);
    if (!saved)
        throw std::runtime_error("cannot save " + path);
}

std::string known_key_idea_under_empty_passphrase()
{
    std::string file = read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/cipher0-none.key");
    // The clear part: 42 bytes, n and e (a 16-bit bit count and its bytes
    // each), the comment (a 32-bit length and its bytes).
    const auto byte = [&file](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(file.at(at))); };
    size_t at = 42;
    for (int value = 0; value < 2; ++value)
        at += 2 + ((byte(at) << 8 | byte(at + 1)) + 7) / 8;
    at += 4 + (byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3));
    file[33] = static_cast<char>(CIPHER_IDEA);
    const std::string plain = file.substr(at);
    CipherContext context;
    cipher_set_passphrase_key(&context, CIPHER_IDEA, "", 1);
    cipher_encrypt(&context, reinterpret_cast<uint8_t*>(&file[at]), reinterpret_cast<const uint8_t*>(plain.data()),
                   static_cast<uint32_t>(plain.size()));
    return file;
}

namespace {

// The first four bytes that IDEA in CFB mode from its zero start XORs into
// the private part under passphrase.
std::array<uint8_t, 4> first_keystream_bytes(const std::string& passphrase)
{
    CipherContext context;
    cipher_set_passphrase_key(&context, CIPHER_IDEA, passphrase.c_str(), 1);
    const uint8_t zeros[8] = {};
    uint8_t stream[8];
    cipher_encrypt(&context, stream, zeros, sizeof stream);
    return {stream[0], stream[1], stream[2], stream[3]};
}

}  // namespace

std::string check_byte_collision(const std::string& right, const std::string& prefix)
{
    const auto wanted = first_keystream_bytes(right);
    for (unsigned long i = 0;; ++i) {
        const std::string candidate = prefix + std::to_string(i);
        const auto got = first_keystream_bytes(candidate);
        uint8_t k[4];
        for (int j = 0; j < 4; ++j)
            k[j] = static_cast<uint8_t>(wanted[j] ^ got[j]);
        if (candidate != right && k[0] == k[2] && k[1] == k[3])
            return candidate;
    }
}

void give_seed_file(const FakeUser& user)
{
    ::mkdir((user.home() + "/zef").c_str(), 0755);
    std::string seed(512, '\0');
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<char>(i * 7 + 3);
    write_file(user.home() + "/zef/random.bin", seed, 0600);
}

std::string fingerprint_line_of(const std::string& line)
{
    const PeerResult result = run_python(
        "import sys, hashlib\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "from cryptography.hazmat.primitives.asymmetric.rsa import RSAPublicNumbers\n"
        "bits, e, n, comment = sys.argv[1].rstrip('\\n').split(' ', 3)\n"
        "k = RSAPublicNumbers(int(e), int(n)).public_key()\n"
        "der = k.public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo)\n"
        "print(int(n).bit_length(), 'sha256:' + hashlib.sha256(der).hexdigest(), comment)\n",
        shell_quote(line));
    return result.status == 0 ? result.out : "(no fingerprint: " + line + ")";
}

std::string saved_lines(const std::string& key, const std::string& line)
{
    return "Your identification has been saved in " + key + ".\nYour public key is:\n" + line +
           "Your public key has been saved in " + key + ".pub\n" + fingerprint_line_of(line);
}

// A PKCS#1 "RSA PRIVATE KEY" PEM holding any numbers we like, assembled by
// openssl from a description of its fields: keys that no key generator
// would make.
void write_pkcs1(const std::string& dir, const std::string& name, const mpz_t n, const mpz_t e, const mpz_t d,
                 const mpz_t p, const mpz_t q)
{
    mpz_t exp1, exp2, coefficient;
    mpz_inits(exp1, exp2, coefficient, nullptr);
    mpz_sub_ui(exp1, p, 1);
    mpz_mod(exp1, d, exp1);
    mpz_sub_ui(exp2, q, 1);
    mpz_mod(exp2, d, exp2);
    if (mpz_invert(coefficient, q, p) == 0)
        mpz_set_ui(coefficient, 1);
    const std::string config = "asn1=SEQUENCE:key\n[key]\nversion=INTEGER:0\nn=INTEGER:" + decimal(n) +
                               "\ne=INTEGER:" + decimal(e) + "\nd=INTEGER:" + decimal(d) + "\np=INTEGER:" +
                               decimal(p) + "\nq=INTEGER:" + decimal(q) + "\nexp1=INTEGER:" + decimal(exp1) +
                               "\nexp2=INTEGER:" + decimal(exp2) + "\ncoefficient=INTEGER:" + decimal(coefficient) +
                               "\n";
    mpz_clears(exp1, exp2, coefficient, nullptr);
    write_file(dir + "/" + name + ".conf", config);
    const PeerResult made = run_peer("cd " + shell_quote(dir) + " && openssl asn1parse -genconf " + name +
                                     ".conf -noout -out " + name +
                                     ".der && { echo '-----BEGIN RSA PRIVATE KEY-----'; openssl base64 -in " + name +
                                     ".der; echo '-----END RSA PRIVATE KEY-----'; } > " + name);
    if (made.status != 0)
        throw std::runtime_error("openssl could not assemble " + name);
}

void derive_n_and_d(mpz_t n, mpz_t d, const mpz_t e, const mpz_t p, const mpz_t q)
{
    mpz_t lambda, t;
    mpz_inits(lambda, t, nullptr);
    mpz_mul(n, p, q);
    mpz_sub_ui(lambda, p, 1);
    mpz_sub_ui(t, q, 1);
    mpz_lcm(lambda, lambda, t);
    mpz_invert(d, e, lambda);
    mpz_clears(lambda, t, nullptr);
}
