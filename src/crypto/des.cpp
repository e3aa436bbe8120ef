// see des.h
//
// Bits are numbered as in FIPS 46: bit 1 is the most significant bit of byte 0.
// A half block is loaded big-endian, so bit 1 of the half is bit 31 of the word.
// The round function needs no expansion step: the eight 6-bit groups of E(R)
// are taken from two rotations of R, four groups from each, one per byte lane.
// The round key is stored in the same lane layout, so one XOR per word keys
// all eight groups, and each group indexes a table that combines its S-box
// with the P permutation. All tables are computed at compile time from the
// FIPS 46 tables below.
#include "crypto/des.h"

#include <array>

#include "support/bytes.h"
#include "support/log.h"

namespace {

// ---- FIPS 46 tables (1-based bit numbers, as published) ----

constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4,  25,
};

constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9, 7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2, 11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0, 9,  14, 6,  3,  15, 5,  1, 13, 12, 7, 11, 4,  2,  8, 13, 7, 0,  9,  3,  4,
     6,  10, 2, 8,  5,  14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3, 0, 11, 1,  2,  12,
     5,  10, 14, 7, 1,  10, 13, 0,  6,  9, 8,  7,  4,  15, 14, 3, 11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2,  8, 5,  11, 12, 4,  15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7, 13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1, 7,  10, 11, 6,  8,  5, 3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5,  0, 15, 10, 3,  9,  8,  6, 4,  2,  1,  11, 10, 13, 7,  8, 15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2, 6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8, 9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7, 5, 10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4, 11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7, 9, 5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1, 15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// ---- compile-time construction of the working tables ----

// Byte lane (within its word) of E group g: word 0 holds groups 0, 6, 4, 2 in
// lanes 0..3, word 1 groups 1, 7, 5, 3, matching the rotations in the round.
constexpr int group_lane(int g) { return ((8 - (g & ~1)) / 2) & 3; }

// Each S-box combined with P: entry x (the 6-bit group, first E bit highest)
// is the permuted 32-bit S-box output, placed as FIPS bits of the half block.
using SPTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SPTable make_sp_tables()
{
    SPTable sp{};
    for (int box = 0; box < 8; box++) {
        for (int x = 0; x < 64; x++) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 15;
            const uint32_t s_out = uint32_t{kSBoxes[box][16 * row + col]} << (28 - 4 * box);
            uint32_t p_out = 0;
            for (int bit = 0; bit < 32; bit++)
                if (s_out & (uint32_t{1} << (32 - kPermutationP[bit])))
                    p_out |= uint32_t{1} << (31 - bit);
            sp[box][x] = p_out;
        }
    }
    return sp;
}

// A permutation of bits as lookups, one table per chunk of the input: the
// input is in_bits wide with its bit 1 highest; out_pos(m) gives where output
// bit m (1-based) goes in the result.
template <int Chunks, int ChunkBits>
using ChunkTables = std::array<std::array<uint64_t, (1 << ChunkBits)>, Chunks>;

template <int Chunks, int ChunkBits, int OutBits, typename OutPos>
constexpr ChunkTables<Chunks, ChunkBits> make_chunk_tables(const uint8_t (&select)[OutBits], OutPos out_pos)
{
    ChunkTables<Chunks, ChunkBits> tables{};
    constexpr int in_bits = Chunks * ChunkBits;
    for (int chunk = 0; chunk < Chunks; chunk++) {
        for (int v = 0; v < (1 << ChunkBits); v++) {
            uint64_t out = 0;
            for (int m = 1; m <= OutBits; m++) {
                const int in_pos = in_bits - select[m - 1];  // bit position in the input word
                const int chunk_lo = in_bits - ChunkBits * (chunk + 1);
                if (in_pos >= chunk_lo && in_pos < chunk_lo + ChunkBits && ((v >> (in_pos - chunk_lo)) & 1))
                    out |= uint64_t{1} << out_pos(m);
            }
            tables[chunk][v] = out;
        }
    }
    return tables;
}

// PC-1: the 64-bit key (byte by byte) to C and D, 28 bits each, C above D.
constexpr auto kPc1Tables = make_chunk_tables<8, 8>(kPermutedChoice1, [](int m) { return 56 - m; });

// PC-2: C and D to the 48-bit round key, already in the round's lane layout:
// low word = word 0, high word = word 1; each group's first bit is bit 5 of
// its lane.
constexpr int round_key_position(int m)
{
    const int g = (m - 1) / 6;
    const int bit = 5 - (m - 1) % 6;
    return 32 * (g & 1) + 8 * group_lane(g) + bit;
}
constexpr auto kPc2Tables = make_chunk_tables<8, 7>(kPermutedChoice2, round_key_position);

constexpr SPTable kSP = make_sp_tables();

// Each S-box row must be a permutation of 0..15; catches a mistyped entry.
constexpr bool sboxes_well_formed()
{
    for (const auto& box : kSBoxes)
        for (int row = 0; row < 4; row++) {
            unsigned seen = 0;
            for (int col = 0; col < 16; col++)
                seen |= 1u << box[16 * row + col];
            if (seen != 0xffff)
                return false;
        }
    return true;
}
static_assert(sboxes_well_formed(), "DES S-box table is not made of permutations");

// ---- block operations ----

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Exchanges the bits of b selected by mask with the bits of a selected by
// mask << shift.
inline void swap_bits(uint32_t& a, uint32_t& b, int shift, uint32_t mask)
{
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// The initial permutation as five exchanges; the result is L0 in l, R0 in r.
inline void initial_permutation(uint32_t& l, uint32_t& r)
{
    swap_bits(l, r, 4, 0x0f0f0f0f);
    swap_bits(l, r, 16, 0x0000ffff);
    swap_bits(r, l, 2, 0x33333333);
    swap_bits(r, l, 8, 0x00ff00ff);
    swap_bits(l, r, 1, 0x55555555);
}

// The inverse of initial_permutation: the same exchanges in reverse order.
inline void final_permutation(uint32_t& l, uint32_t& r)
{
    swap_bits(l, r, 1, 0x55555555);
    swap_bits(r, l, 8, 0x00ff00ff);
    swap_bits(r, l, 2, 0x33333333);
    swap_bits(l, r, 16, 0x0000ffff);
    swap_bits(l, r, 4, 0x0f0f0f0f);
}

// f(R, K): eight table lookups.
inline uint32_t round_function(uint32_t r, uint32_t k0, uint32_t k1)
{
    const uint32_t u = rotl(r, 5) ^ k0;
    const uint32_t v = rotl(r, 9) ^ k1;
    return kSP[0][u & 0x3f] ^ kSP[6][(u >> 8) & 0x3f] ^ kSP[4][(u >> 16) & 0x3f] ^ kSP[2][(u >> 24) & 0x3f] ^
           kSP[1][v & 0x3f] ^ kSP[7][(v >> 8) & 0x3f] ^ kSP[5][(v >> 16) & 0x3f] ^ kSP[3][(v >> 24) & 0x3f];
}

constexpr uint32_t rotl28(uint32_t x, int n) { return ((x << n) | (x >> (28 - n))) & 0x0fffffff; }

// Refuses a length that is not a whole number of blocks before anything is
// touched, so damaged input cannot make a call run past its buffers.
inline void check_length(const char* function, uint32_t len)
{
    if ((len & 7) != 0)
        fatal_exit("%s: length %u is not a multiple of 8", function, len);
}

void cbc_encrypt(const DESKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src, uint32_t len)
{
    uint8_t prev[8];
    for (int i = 0; i < 8; i++)
        prev[i] = iv[i];
    for (uint32_t off = 0; off < len; off += 8) {
        for (int i = 0; i < 8; i++)
            prev[i] ^= src[off + i];
        des_crypt_block(prev, prev, schedule, 1);
        for (int i = 0; i < 8; i++)
            dest[off + i] = prev[i];
    }
    for (int i = 0; i < 8; i++)
        iv[i] = prev[i];
}

void cbc_decrypt(const DESKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src, uint32_t len)
{
    uint8_t prev[8];
    uint8_t block[8];
    for (int i = 0; i < 8; i++)
        prev[i] = iv[i];
    for (uint32_t off = 0; off < len; off += 8) {
        uint8_t cipher[8];
        for (int i = 0; i < 8; i++)
            cipher[i] = src[off + i];  // read before dest (maybe the same) is written
        des_crypt_block(cipher, block, schedule, 0);
        for (int i = 0; i < 8; i++) {
            dest[off + i] = block[i] ^ prev[i];
            prev[i] = cipher[i];
        }
    }
    for (int i = 0; i < 8; i++)
        iv[i] = prev[i];
}

}  // namespace

void des_set_key(const uint8_t key[8], DESKeySchedule* schedule)
{
    uint64_t cd = 0;
    for (int i = 0; i < 8; i++)
        cd |= kPc1Tables[i][key[i]];
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffff;
    for (int round = 0; round < 16; round++) {
        c = rotl28(c, kKeyShifts[round]);
        d = rotl28(d, kKeyShifts[round]);
        const uint64_t both = (uint64_t{c} << 28) | d;
        uint64_t k = 0;
        for (int chunk = 0; chunk < 8; chunk++)
            k |= kPc2Tables[chunk][(both >> (49 - 7 * chunk)) & 0x7f];
        schedule->words[2 * round] = static_cast<uint32_t>(k);
        schedule->words[2 * round + 1] = static_cast<uint32_t>(k >> 32);
    }
}

void des_crypt_block(const uint8_t in[8], uint8_t out[8], const DESKeySchedule* schedule, int encrypt)
{
    uint32_t l = load32_be(in);
    uint32_t r = load32_be(in + 4);
    initial_permutation(l, r);
    const uint32_t* k = schedule->words;
    if (encrypt) {
        for (int round = 0; round < 16; round += 2) {
            l ^= round_function(r, k[2 * round], k[2 * round + 1]);
            r ^= round_function(l, k[2 * round + 2], k[2 * round + 3]);
        }
    } else {
        for (int round = 15; round > 0; round -= 2) {
            l ^= round_function(r, k[2 * round], k[2 * round + 1]);
            r ^= round_function(l, k[2 * round - 2], k[2 * round - 1]);
        }
    }
    // The last round does not exchange the halves: the output is R16 L16.
    final_permutation(r, l);
    store32_be(out, r);
    store32_be(out + 4, l);
}

void des_cbc_encrypt(const DESKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src, uint32_t len)
{
    check_length("des_cbc_encrypt", len);
    cbc_encrypt(schedule, iv, dest, src, len);
}

void des_cbc_decrypt(const DESKeySchedule* schedule, uint8_t iv[8], uint8_t* dest, const uint8_t* src, uint32_t len)
{
    check_length("des_cbc_decrypt", len);
    cbc_decrypt(schedule, iv, dest, src, len);
}

void des3_cbc_encrypt(const DESKeySchedule* key1, uint8_t iv1[8], const DESKeySchedule* key2, uint8_t iv2[8],
                      const DESKeySchedule* key3, uint8_t iv3[8], uint8_t* dest, const uint8_t* src, uint32_t len)
{
    check_length("des3_cbc_encrypt", len);
    cbc_encrypt(key1, iv1, dest, src, len);
    cbc_decrypt(key2, iv2, dest, dest, len);
    cbc_encrypt(key3, iv3, dest, dest, len);
}

void des3_cbc_decrypt(const DESKeySchedule* key1, uint8_t iv1[8], const DESKeySchedule* key2, uint8_t iv2[8],
                      const DESKeySchedule* key3, uint8_t iv3[8], uint8_t* dest, const uint8_t* src, uint32_t len)
{
    check_length("des3_cbc_decrypt", len);
    cbc_decrypt(key3, iv3, dest, src, len);
    cbc_encrypt(key2, iv2, dest, dest, len);
    cbc_decrypt(key1, iv1, dest, dest, len);
}
