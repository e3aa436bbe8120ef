// Shared pieces of the key file tests: temporary directories, whole-file
// reads and writes, the known key pair of tests/data/keyfiles, key files built
// from the format's building blocks, and running a load in a child process.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/file_setup.h"
#include "common/temp_dir.h"
#include "random/randoms.h"
#include "rsa/rsa.h"

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> test_data(const std::string& name);  // under tests/data/keyfiles

// The key pair stored in the vector files, as a private key record.
struct VectorKey {
    RSAPrivateKey key;
    std::string comment;
    uint8_t check[2];
    VectorKey();
    ~VectorKey();
    VectorKey(const VectorKey&) = delete;
    VectorKey& operator=(const VectorKey&) = delete;
};

// Compares every field of two private keys.
bool same_private_key(const RSAPrivateKey& a, const RSAPrivateKey& b);

// A pool whose next two bytes are r1 and r2.
RandomState pool_giving(uint8_t r1, uint8_t r2);

// A key file with any cipher, made from the field encodings and the cipher
// layer the way the writer makes its files.
std::vector<uint8_t> build_key_file(int cipher, const char* passphrase, const RSAPrivateKey& key,
                                    const std::string& comment, const uint8_t check[2]);

// Where the clear part ends and where q ends in the private part, for a file
// made by the writer from key and comment.
uint32_t clear_part_length(const RSAPrivateKey& key, const std::string& comment);
uint32_t private_values_length(const RSAPrivateKey& key);

// Runs body in a child process; its result becomes the exit status.
struct ChildResult {
    int status;  // exit status, or -signal when killed by a signal
    std::string error_output;
};
ChildResult run_in_child(const std::function<int()>& body);
