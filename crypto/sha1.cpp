// SHA-1: streaming context, one-shot form, and the unrolled compression that
// takes whole runs of blocks straight from the caller's buffer.
#include "crypto/sha1.h"

#include <cstring>

#include "crypto/bytes.h"

namespace ecpki::crypto {
namespace {

constexpr uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

}  // namespace

void sha1_compress(SHA1_CTX* ctx, const unsigned char* data, size_t blocks) {
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3],
             e = ctx->state[4];
    uint32_t w[16];
    for (; blocks > 0; --blocks, data += kSha1BlockSize) {
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
// The schedule is a 16-word ring: word t >= 16 overwrites word t - 16.
#define W(t) (w[t] = load_be32(data + 4 * (t)))
#define X(t) (w[(t) & 15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define F0(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define F1(x, y, z) ((x) ^ (y) ^ (z))
#define F2(x, y, z) (((x) & (y)) + ((z) & ((x) ^ (y))))
#define F3(x, y, z) ((x) ^ (y) ^ (z))
#define K_F0 0x5A827999u
#define K_F1 0x6ED9EBA1u
#define K_F2 0x8F1BBCDCu
#define K_F3 0xCA62C1D6u
#define STEP(f, a, b, c, d, e, wt)                                   \
    do {                                                             \
        e += rotl32(a, 5) + f(b, c, d) + (wt) + K_##f;               \
        b = rotl32(b, 30);                                           \
    } while (0)
        STEP(F0, a, b, c, d, e, W(0));
        STEP(F0, e, a, b, c, d, W(1));
        STEP(F0, d, e, a, b, c, W(2));
        STEP(F0, c, d, e, a, b, W(3));
        STEP(F0, b, c, d, e, a, W(4));
        STEP(F0, a, b, c, d, e, W(5));
        STEP(F0, e, a, b, c, d, W(6));
        STEP(F0, d, e, a, b, c, W(7));
        STEP(F0, c, d, e, a, b, W(8));
        STEP(F0, b, c, d, e, a, W(9));
        STEP(F0, a, b, c, d, e, W(10));
        STEP(F0, e, a, b, c, d, W(11));
        STEP(F0, d, e, a, b, c, W(12));
        STEP(F0, c, d, e, a, b, W(13));
        STEP(F0, b, c, d, e, a, W(14));
        STEP(F0, a, b, c, d, e, W(15));
        STEP(F0, e, a, b, c, d, X(16));
        STEP(F0, d, e, a, b, c, X(17));
        STEP(F0, c, d, e, a, b, X(18));
        STEP(F0, b, c, d, e, a, X(19));
        STEP(F1, a, b, c, d, e, X(20));
        STEP(F1, e, a, b, c, d, X(21));
        STEP(F1, d, e, a, b, c, X(22));
        STEP(F1, c, d, e, a, b, X(23));
        STEP(F1, b, c, d, e, a, X(24));
        STEP(F1, a, b, c, d, e, X(25));
        STEP(F1, e, a, b, c, d, X(26));
        STEP(F1, d, e, a, b, c, X(27));
        STEP(F1, c, d, e, a, b, X(28));
        STEP(F1, b, c, d, e, a, X(29));
        STEP(F1, a, b, c, d, e, X(30));
        STEP(F1, e, a, b, c, d, X(31));
        STEP(F1, d, e, a, b, c, X(32));
        STEP(F1, c, d, e, a, b, X(33));
        STEP(F1, b, c, d, e, a, X(34));
        STEP(F1, a, b, c, d, e, X(35));
        STEP(F1, e, a, b, c, d, X(36));
        STEP(F1, d, e, a, b, c, X(37));
        STEP(F1, c, d, e, a, b, X(38));
        STEP(F1, b, c, d, e, a, X(39));
        STEP(F2, a, b, c, d, e, X(40));
        STEP(F2, e, a, b, c, d, X(41));
        STEP(F2, d, e, a, b, c, X(42));
        STEP(F2, c, d, e, a, b, X(43));
        STEP(F2, b, c, d, e, a, X(44));
        STEP(F2, a, b, c, d, e, X(45));
        STEP(F2, e, a, b, c, d, X(46));
        STEP(F2, d, e, a, b, c, X(47));
        STEP(F2, c, d, e, a, b, X(48));
        STEP(F2, b, c, d, e, a, X(49));
        STEP(F2, a, b, c, d, e, X(50));
        STEP(F2, e, a, b, c, d, X(51));
        STEP(F2, d, e, a, b, c, X(52));
        STEP(F2, c, d, e, a, b, X(53));
        STEP(F2, b, c, d, e, a, X(54));
        STEP(F2, a, b, c, d, e, X(55));
        STEP(F2, e, a, b, c, d, X(56));
        STEP(F2, d, e, a, b, c, X(57));
        STEP(F2, c, d, e, a, b, X(58));
        STEP(F2, b, c, d, e, a, X(59));
        STEP(F3, a, b, c, d, e, X(60));
        STEP(F3, e, a, b, c, d, X(61));
        STEP(F3, d, e, a, b, c, X(62));
        STEP(F3, c, d, e, a, b, X(63));
        STEP(F3, b, c, d, e, a, X(64));
        STEP(F3, a, b, c, d, e, X(65));
        STEP(F3, e, a, b, c, d, X(66));
        STEP(F3, d, e, a, b, c, X(67));
        STEP(F3, c, d, e, a, b, X(68));
        STEP(F3, b, c, d, e, a, X(69));
        STEP(F3, a, b, c, d, e, X(70));
        STEP(F3, e, a, b, c, d, X(71));
        STEP(F3, d, e, a, b, c, X(72));
        STEP(F3, c, d, e, a, b, X(73));
        STEP(F3, b, c, d, e, a, X(74));
        STEP(F3, a, b, c, d, e, X(75));
        STEP(F3, e, a, b, c, d, X(76));
        STEP(F3, d, e, a, b, c, X(77));
        STEP(F3, c, d, e, a, b, X(78));
        STEP(F3, b, c, d, e, a, X(79));
#undef STEP
#undef K_F3
#undef K_F2
#undef K_F1
#undef K_F0
#undef F3
#undef F2
#undef F1
#undef F0
#undef X
#undef W
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    ctx->state[0] = a;
    ctx->state[1] = b;
    ctx->state[2] = c;
    ctx->state[3] = d;
    ctx->state[4] = e;
    wipe(w, sizeof w);
}

}  // namespace ecpki::crypto

using ecpki::crypto::kSha1BlockSize;
using ecpki::crypto::sha1_compress;

extern "C" ECPKI_API int SHA1_Init(SHA1_CTX* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, ecpki::crypto::kInit, sizeof ctx->state);
    return 1;
}

extern "C" ECPKI_API int SHA1_UPDATE(SHA1_CTX* ctx, const unsigned char* data, uint32_t len) {
    if (len == 0) return 1;
    const uint32_t low = ctx->bit_count_low + (len << 3);
    if (low < ctx->bit_count_low) ++ctx->bit_count_high;
    ctx->bit_count_low = low;
    ctx->bit_count_high += len >> 29;

    if (ctx->block_used != 0) {
        const uint32_t room = 64u - ctx->block_used;
        if (len < room) {
            std::memcpy(ctx->block + ctx->block_used, data, len);
            ctx->block_used += len;
            return 1;
        }
        std::memcpy(ctx->block + ctx->block_used, data, room);
        sha1_compress(ctx, ctx->block, 1);
        ctx->block_used = 0;
        std::memset(ctx->block, 0, sizeof ctx->block);
        data += room;
        len -= room;
        if (len == 0) return 1;
    }
    const uint32_t whole = len / 64u;
    if (whole > 0) {
        sha1_compress(ctx, data, whole);
        data += size_t{whole} * 64u;
        len %= 64u;
    }
    std::memcpy(ctx->block, data, len);
    ctx->block_used = len;
    return 1;
}

extern "C" ECPKI_API int SHA1_FINAL(unsigned char* out, SHA1_CTX* ctx) {
    using ecpki::crypto::store_be32;
    uint32_t used = ctx->block_used;
    ctx->block[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx->block + used, 0, kSha1BlockSize - used);
        sha1_compress(ctx, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    store_be32(ctx->block + 56, ctx->bit_count_high);
    store_be32(ctx->block + 60, ctx->bit_count_low);
    sha1_compress(ctx, ctx->block, 1);
    ctx->block_used = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, ctx->state[i]);
    return 1;
}

extern "C" ECPKI_API unsigned char* sha1(const unsigned char* data, uint32_t len, unsigned char* out) {
    SHA1_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_UPDATE(&ctx, data, len);
    // The digest goes to `out` only after all of `data` is consumed, so the
    // two may be the same buffer.
    SHA1_FINAL(out, &ctx);
    ecpki::crypto::wipe(&ctx, sizeof ctx);
    return out;
}
