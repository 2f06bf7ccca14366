// The salt generator of the PKCS#12 writer: a seed-and-date-vector
// construction with SHA-256 as the mixing function, seeded from the time,
// the C library generator and a process-wide draw counter.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ecpki.h"
#include "pkcs12/pbe_internal.h"
#include "crypto/bytes.h"

namespace {

constexpr uint32_t kBlock = 32;
constexpr uint32_t kSha256 = 1;

// Relaxed: concurrent callers may see the same values, as with the
// unlocked generator state beside it, but there is no data race.
std::atomic<int32_t> seed_counter{0};

void hash32(const unsigned char (&in)[kBlock], unsigned char (&out)[kBlock]) {
    HashDesc desc{kSha256, const_cast<unsigned char*>(in), 0, kBlock};
    hash_byte_1(&desc, out);
}

void xor_into(unsigned char (&dst)[kBlock], const unsigned char (&a)[kBlock], const unsigned char (&b)[kBlock]) {
    for (uint32_t i = 0; i < kBlock; ++i) dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// A seed block: eight words in the platform's byte order, hashed as those bytes.
void seed_block(unsigned char (&block)[kBlock]) {
    uint32_t words[8];
    ecpki::pkcs12::gen_seed_1(words);
    std::memcpy(block, words, kBlock);
}

}  // namespace

namespace ecpki::pkcs12 {

int gen_seed_1(uint32_t words[8]) {
    std::srand(static_cast<unsigned int>(ecc_time_1(nullptr)));
    for (int i = 0; i < 8; ++i) {
        uint32_t w = 1;
        for (const uint32_t shift : {0u, 11u, 22u}) {
            const uint32_t r = static_cast<uint32_t>(std::rand());
            const int32_t c = seed_counter.fetch_add(1, std::memory_order_relaxed);
            const uint32_t x = r + 3u * static_cast<uint32_t>(c) + static_cast<uint32_t>(c >> 1);
            w |= x << shift;
        }
        words[i] = w;
    }
    return 0;
}

int32_t seed_counter_value() { return seed_counter.load(std::memory_order_relaxed); }

}  // namespace ecpki::pkcs12

extern "C" ECPKI_API time_t ecc_time_1(time_t* t) {
    const time_t now = std::time(nullptr);
    if (t != nullptr) *t = now;
    return now;
}

extern "C" ECPKI_API int hash_byte_1(const HashDesc* desc, unsigned char* out) {
    if (desc == nullptr || out == nullptr || desc->type != kSha256 || (desc->data == nullptr && desc->length != 0))
        return 0;
    mhash_sha256_1(desc->data, desc->length, out);
    return static_cast<int>(kBlock);
}

extern "C" ECPKI_API int gen_random_1(unsigned char* out, uint32_t count) {
    if (out == nullptr && count != 0) return -1;
    unsigned char V[kBlock], DT[kBlock], I[kBlock], R[kBlock], T[kBlock];
    seed_block(V);
    uint32_t done = 0;
    while (done < count) {
        seed_block(DT);
        hash32(DT, I);
        xor_into(T, V, I);
        hash32(T, R);
        const uint32_t take = count - done < kBlock ? count - done : kBlock;
        std::memcpy(out + done, R, take);
        done += take;
        if (take == kBlock) {  // a partial last block leaves V as it was
            xor_into(T, R, I);
            hash32(T, V);
        }
    }
    ecpki::crypto::wipe(V, sizeof V);
    ecpki::crypto::wipe(DT, sizeof DT);
    ecpki::crypto::wipe(I, sizeof I);
    ecpki::crypto::wipe(R, sizeof R);
    ecpki::crypto::wipe(T, sizeof T);
    return 0;
}
