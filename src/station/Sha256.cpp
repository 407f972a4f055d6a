/*
 * Computes SHA-256 piece by piece, so a file of any length needs only a fixed buffer. Add gathers
 * input into 64-byte blocks and Block mixes each full one into the state; Finish pads the rest
 * through Add and writes the state as hex. The stream and file functions drive one such digest
 * from start to end.
 */
#include "station/Sha256.h"

#include <cstdio>
#include <cstring>

namespace {

const unsigned ROUND[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

unsigned Rotate(unsigned value, unsigned bits)
{
    // `bits` must be 1 to 31, since a shift by 32 would be undefined.
    return (value >> bits) | (value << (32 - bits));
}

}  // namespace

CSha256::CSha256()
{
    const unsigned initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(m_State, initial, sizeof m_State);
}

void CSha256::Block(const unsigned char* block)
{
    unsigned w[64];
    for (unsigned i = 0; i < 16; ++i)
        w[i] = unsigned(block[4 * i]) << 24 | unsigned(block[4 * i + 1]) << 16 |
               unsigned(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (unsigned i = 16; i < 64; ++i) {
        unsigned s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        unsigned s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    unsigned v[8];
    memcpy(v, m_State, sizeof v);
    for (unsigned i = 0; i < 64; ++i) {
        unsigned s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
        unsigned choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        unsigned t1 = v[7] + s1 + choice + ROUND[i] + w[i];
        unsigned s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
        unsigned majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // Moves each word up one place, dropping v[7], which t1 already includes. v[4] then holds
        // the former v[3], so adding t1 completes it, and v[0] is free for the new value.
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + s0 + majority;
    }
    for (unsigned i = 0; i < 8; ++i)
        m_State[i] += v[i];
}

void CSha256::Add(const unsigned char* bytes, size_t count)
{
    m_Bytes += count;
    while (count > 0) {
        size_t take = sizeof m_Block - m_BlockLength;
        if (take > count)
            take = count;
        // A part of a block stays in m_Block for the next call, so the digest does not depend on
        // how the input is split.
        memcpy(m_Block + m_BlockLength, bytes, take);
        m_BlockLength += take;
        bytes += take;
        count -= take;
        if (m_BlockLength == sizeof m_Block) {
            Block(m_Block);
            m_BlockLength = 0;
        }
    }
}

void CSha256::Finish(char* hex)
{
    // Taken before the padding goes through Add, which raises m_Bytes as well.
    unsigned long long bits = m_Bytes * 8;
    unsigned char padding[72] = {0x80};
    // The padding ends 8 bytes short of a block's end, leaving room for the bit count. With 3
    // bytes pending it is 53, and 3 + 53 + 8 = 64; with 60 pending the count no longer fits, so it
    // is 60 and fills a second block to 128. The most is 64 + 8 = 72 bytes, the size of the array.
    size_t padLength = (m_BlockLength < 56 ? 56 : 120) - m_BlockLength;
    for (int i = 0; i < 8; ++i)
        padding[padLength + i] = (unsigned char)(bits >> (56 - 8 * i));
    Add(padding, padLength + 8);
    // Each NUL is overwritten by the next word's digits; the last stays at hex[64]. The state now
    // includes the padding, so the object cannot take more input.
    for (unsigned i = 0; i < 8; ++i)
        snprintf(hex + 8 * i, 9, "%08x", m_State[i]);
}

bool Sha256OfStream(FILE* file, char* hex)
{
    CSha256 digest;
    unsigned char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0)
        digest.Add(buffer, count);
    digest.Finish(hex);
    // fread returns 0 both at the end and on an error. After an error `hex` still holds a digest,
    // of the part that was read, so the result must be checked.
    return !ferror(file);
}

bool Sha256OfFile(const char* path, char* hex)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    bool read = Sha256OfStream(file, hex);
    fclose(file);
    return read;
}
