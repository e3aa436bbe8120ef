// The cipher layer: one context type for six ciphers chosen by number, keyed
// from raw bytes or from a passphrase (through MD5). The numbers are stored in
// private key files and keep their values.
#pragma once

#include <cstdint>

#include "crypto/arcfour.h"
#include "crypto/des.h"
#include "crypto/idea.h"
#include "crypto/tss.h"

inline constexpr int32_t CIPHER_NONE = 0;
inline constexpr int32_t CIPHER_IDEA = 1;
inline constexpr int32_t CIPHER_DES = 2;
inline constexpr int32_t CIPHER_3DES = 3;
inline constexpr int32_t CIPHER_TSS = 4;
inline constexpr int32_t CIPHER_ARCFOUR = 5;

struct CipherIdeaState {
    IDEAKeySchedule key;
    uint8_t iv[8];
};

struct CipherDesState {
    DESKeySchedule key;
    uint8_t iv[8];
};

struct CipherDes3State {
    DESKeySchedule key1;
    uint8_t iv1[8];
    DESKeySchedule key2;
    uint8_t iv2[8];
    DESKeySchedule key3;
    uint8_t iv3[8];
};

// Holds key material: the owner wipes all of it when done.
struct CipherContext {
    int32_t cipher;
    union {
        CipherIdeaState idea;
        CipherDesState des;
        CipherDes3State des3;
        TSSState tss;
        ArcfourState arcfour;
    };
};

// Bit n set when cipher number n is supported: 0x3f.
uint32_t cipher_supported_mask();

// The cipher's name. Fatal for a number outside 0..5:
// "cipher_name: bad cipher number: %d".
const char* cipher_name(int32_t cipher);

// The number of an exact (case-sensitive) name; "rc4" gives 5; -1 if none.
int32_t cipher_number_from_name(const char* name);

// Wipes the whole context, then keys it. IDEA, DES and 3DES take their bytes
// from the first 32 key bytes padded with zeros; 3DES takes key 3 from bytes
// 16 to 23 when key_len > 16, else key 1 again. TSS and ARCFOUR get the whole
// key (ARCFOUR needs key_len >= 1). A key shorter than the cipher's minimum is
// reported through log_error ("Key length %d is insufficient for IDEA." and
// likewise DES, 3DES, TSS) and keying goes on. encrypt_flag changes nothing.
// The local key buffer is wiped. Fatal for an unknown number:
// "cipher_set_key: unknown cipher: %d".
void cipher_set_key(CipherContext* context, int32_t cipher, const uint8_t* key, int32_t key_len,
                    int encrypt_flag);

// Keys the context with the 16-byte MD5 digest of the passphrase (without its
// NUL); the digest and the MD5 context are wiped afterwards.
void cipher_set_passphrase_key(CipherContext* context, int32_t cipher, const char* passphrase, int encrypt_flag);

// Transform len bytes from src to dest (dest may equal src; no other
// overlap). DES and triple DES need a multiple of 8 and end the program
// otherwise. Fatal for an unknown number: "cipher_encrypt: unknown cipher: %d"
// / "cipher_decrypt: unknown cipher: %d".
void cipher_encrypt(CipherContext* context, uint8_t* dest, const uint8_t* src, uint32_t len);
void cipher_decrypt(CipherContext* context, uint8_t* dest, const uint8_t* src, uint32_t len);
