// SPDX-License-Identifier: Apache-2.0
// The salt generator of the PKCS#12 writer: a seed-and-date-vector
// construction with SHA-256 as the mixing function, seeded from the
// operating system's random source mixed with the time and a process-wide
// draw counter.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "crypto/bytes.h"
#include "ecpki.h"
#include "pkcs12/pbe_internal.h"

namespace {

constexpr uint32_t kBlock = 32;
constexpr uint32_t kSha256 = 1;

// Relaxed: the counter only makes concurrent draws differ; no other memory
// is ordered by it, and there is no data race.
std::atomic<int32_t> seed_counter{0};

bool from_getrandom(uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;  // ENOSYS on old kernels, or refused by a sandbox
        }
        if (got == 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool from_urandom(uint8_t* out, size_t n) {
    int fd;
    do {
        fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // A plain file under that name (a badly made chroot) is no random source.
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    while (ok && n > 0) {
        const ssize_t got = ::read(fd, out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
    ::close(fd);
    return ok;
}

void hash32(const unsigned char (&in)[kBlock], unsigned char (&out)[kBlock]) {
    HashDesc desc{kSha256, const_cast<unsigned char*>(in), 0, kBlock};
    hash_byte_1(&desc, out);
}

void xor_into(unsigned char (&dst)[kBlock], const unsigned char (&a)[kBlock], const unsigned char (&b)[kBlock]) {
    for (uint32_t i = 0; i < kBlock; ++i) dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// A seed block: eight words in the platform's byte order, hashed as those bytes.
bool seed_block(ecpki::pkcs12::SeedSource next, void* context, unsigned char (&block)[kBlock]) {
    uint32_t words[8];
    const bool ok = next(context, words) == 0;
    std::memcpy(block, words, kBlock);
    ecpki::crypto::wipe(words, sizeof words);
    return ok;
}

int system_seed(void*, uint32_t words[8]) { return ecpki::pkcs12::gen_seed_1(words); }

}  // namespace

namespace ecpki::pkcs12 {

bool os_random(uint8_t* out, size_t n) {
    // Blocks only until the kernel's pool is first initialised, early in boot.
    return from_getrandom(out, n) || from_urandom(out, n);
}

void mix_seed(const uint32_t (&draws)[kSeedDraws], uint32_t time_word, int32_t first_count, uint32_t (&words)[8]) {
    int j = 0;
    for (uint32_t& w : words) {
        w = 1;
        for (const uint32_t shift : {0u, 11u, 22u}) {
            // The counter wraps as two's complement (as std::atomic does).
            const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(first_count) + static_cast<uint32_t>(j));
            const uint32_t x = (draws[j] ^ time_word) + 3u * static_cast<uint32_t>(c) + static_cast<uint32_t>(c >> 1);
            w |= x << shift;
            ++j;
        }
    }
}

// No seed is ever made from the clock and counter alone: those repeat in
// processes started together, and their salts with them.
int gen_seed_1(uint32_t words[8]) {
    uint32_t draws[kSeedDraws];
    uint32_t mixed[8] = {};
    int result = -1;
    if (os_random(reinterpret_cast<uint8_t*>(draws), sizeof draws)) {
        const int32_t c = seed_counter.fetch_add(kSeedDraws, std::memory_order_relaxed);
        mix_seed(draws, static_cast<uint32_t>(ecc_time_1(nullptr)), c, mixed);
        result = 0;
    }
    std::memcpy(words, mixed, sizeof mixed);
    crypto::wipe(draws, sizeof draws);
    crypto::wipe(mixed, sizeof mixed);
    return result;
}

int32_t seed_counter_value() { return seed_counter.load(std::memory_order_relaxed); }

int generate(unsigned char* out, uint32_t count, SeedSource next, void* context) {
    if (out == nullptr && count != 0) return -1;
    unsigned char V[kBlock], DT[kBlock], I[kBlock], R[kBlock], T[kBlock];
    bool ok = seed_block(next, context, V);
    uint32_t done = 0;
    while (ok && done < count) {
        if (!seed_block(next, context, DT)) {
            ok = false;
            break;
        }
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
    crypto::wipe(V, sizeof V);
    crypto::wipe(DT, sizeof DT);
    crypto::wipe(I, sizeof I);
    crypto::wipe(R, sizeof R);
    crypto::wipe(T, sizeof T);
    if (!ok) {
        if (count != 0) crypto::wipe(out, count);
        return -1;
    }
    return 0;
}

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
    return ecpki::pkcs12::generate(out, count, system_seed, nullptr);
}
