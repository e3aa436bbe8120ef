// Key files for the end-to-end tests: the known key pair saved under each
// cipher (tests/data/keyfiles), and loading a file back through the key file
// reader the tool itself uses.
#pragma once

#include <string>
#include <vector>

#include "rsa/rsa.h"
#include "tool/harness.h"

// The known pair: comment, passphrase of the protected files, modulus.
inline const std::string KNOWN_COMMENT = "tester@example";
inline const std::string KNOWN_PASSPHRASE = "correct horse";
inline const std::string KNOWN_N =
    "109824101567448364485289881087710545466504826947413676417384009120979876928550464686290290"
    "796837062408722533093631935759716696172461490150456531487056841183985206295448004926370276"
    "347941585486112694758878271225073310943549805202896100391427927857357226313211787498454255"
    "431976218820689685811006393042341696367";

// The six files, cipher 0 (no passphrase) first.
const std::vector<std::string>& known_key_files();

// Copies a file of tests/data/keyfiles into the user's work directory under
// name; returns its path.
std::string install_known_key(const FakeUser& user, const std::string& file,
                              const std::string& name = "key");

// The public key line of the known pair with comment.
std::string known_public_line(const std::string& comment);

struct LoadedKey {
    bool ok = false;
    unsigned bits = 0;
    std::string n, e, d, p, q, u;
    std::string comment;
};

// keyfile_load_private of path with passphrase, integers in decimal.
LoadedKey load_key(const std::string& path, const std::string& passphrase);

// "bits e n comment\n" from a loaded key, as the tool writes it.
std::string public_line_of(const LoadedKey& key);

// Saves the known pair at path under passphrase through the key file writer
// (check bytes from an all-zero pool), after change, when given, has altered
// the record (a way to make files whose values do not form their key), with
// comment in place of the known one when given.
void save_known_key(const std::string& path, const std::string& passphrase,
                    void (*change)(RSAPrivateKey* key) = nullptr, const char* comment = nullptr);

// A seed file in the user's "zef" directory, so that a new key runs no
// system status commands.
void give_seed_file(const FakeUser& user);

// The known pair's file with its private part encrypted with IDEA under the
// empty passphrase (the writer itself stores an empty passphrase as cipher 0).
std::string known_key_idea_under_empty_passphrase();

// The first of prefix0, prefix1, ... that, though not right, passes the check
// bytes of a file encrypted with IDEA under right: decrypting with it turns
// the first four bytes R1 R2 R1 R2 into a pair that repeats too. About one
// passphrase in 65536 does.
std::string check_byte_collision(const std::string& right, const std::string& prefix);

// The fingerprint line -l prints for the key of a public key line, made by
// Python from the line's numbers: "<bits of n> sha256:<hex> <comment>\n".
std::string fingerprint_line_of(const std::string& line);

// What the new key command (and -i) prints once the key is saved, its
// fingerprint line last.
std::string saved_lines(const std::string& key, const std::string& line);

// Writes dir/name: a PKCS#1 "RSA PRIVATE KEY" PEM holding the numbers
// given, assembled by openssl from a description of its fields, so that
// keys no generator would make can be read by the tool.
void write_pkcs1(const std::string& dir, const std::string& name, const mpz_t n, const mpz_t e, const mpz_t d,
                 const mpz_t p, const mpz_t q);

// n = p q and d = e^-1 modulo lcm(p - 1, q - 1): the rest of a key made
// from chosen primes and exponent.
void derive_n_and_d(mpz_t n, mpz_t d, const mpz_t e, const mpz_t p, const mpz_t q);
