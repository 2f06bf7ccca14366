// One-shot SHA-256. Only ever used on short inputs, so the message is taken
// one byte at a time into the block.
#include <cstring>

#include "crypto/bytes.h"
#include "ecpki.h"

namespace ecpki::crypto {
namespace {

constexpr uint32_t kInit[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                               0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

constexpr uint32_t kK[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// The per-call state: chaining words, 64-bit bit length as two words, the
// next free byte of the block, the block, and the two status flags.
struct Sha256State {
    uint32_t h[8];
    uint32_t bits_low;
    uint32_t bits_high;
    uint32_t used;
    unsigned char block[64];
    bool computed;
    bool overflowed;
};

void sha256_compress(Sha256State& s) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(s.block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t x = w[t - 15], y = w[t - 2];
        const uint32_t sigma0 = rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3);
        const uint32_t sigma1 = rotr32(y, 17) ^ rotr32(y, 19) ^ (y >> 10);
        w[t] = sigma1 + w[t - 7] + sigma0 + w[t - 16];
    }
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4], f = s.h[5], g = s.h[6],
             h = s.h[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) +
                            kK[t] + w[t];
        const uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    s.h[5] += f;
    s.h[6] += g;
    s.h[7] += h;
    s.used = 0;
    wipe(w, sizeof w);
}

void sha256_input(Sha256State& s, const unsigned char* data, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        s.block[s.used++] = data[i];
        s.bits_low += 8;
        if (s.bits_low == 0 && ++s.bits_high == 0) {
            s.overflowed = true;
            return;
        }
        if (s.used == sizeof s.block) sha256_compress(s);
    }
}

void sha256_finish(Sha256State& s) {
    s.block[s.used++] = 0x80;
    if (s.used > 56) {
        std::memset(s.block + s.used, 0, sizeof s.block - s.used);
        sha256_compress(s);
    }
    std::memset(s.block + s.used, 0, 56 - s.used);
    store_be32(s.block + 56, s.bits_high);
    store_be32(s.block + 60, s.bits_low);
    sha256_compress(s);
    std::memset(s.block, 0, sizeof s.block);
    s.bits_low = s.bits_high = 0;
    s.computed = true;
}

}  // namespace
}  // namespace ecpki::crypto

extern "C" ECPKI_API int mhash_sha256_1(const unsigned char* data, uint32_t len, unsigned char* out) {
    using namespace ecpki::crypto;
    Sha256State s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.h, kInit, sizeof s.h);
    if (data != nullptr && len != 0) sha256_input(s, data, len);
    if (out != nullptr && !s.overflowed) {
        sha256_finish(s);
        for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, s.h[i]);
    }
    wipe(&s, sizeof s);
    return 0;
}
