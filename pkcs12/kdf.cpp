// PKCS#12 password-to-key derivation (SHA-1) and the multi-precision
// integers it uses to add 512-bit blocks.
#include <cstdint>

#include "ecpki.h"

namespace {

constexpr int32_t kLimbs = 18;
constexpr uint32_t kMaxBytes = kLimbs * 4;

bool well_formed(const mint* m) { return m != nullptr && m->used >= 0 && m->used <= kLimbs; }

int32_t bit_length(uint32_t word) {
    int32_t bits = 0;
    while (word != 0) {
        ++bits;
        word >>= 1;
    }
    return bits;
}

}  // namespace

extern "C" ECPKI_API int mint_adjust_len_c(mint* m, int32_t k) {
    if (m == nullptr || k < 0 || k > kLimbs) return 1;
    int32_t used = k;
    while (used > 0 && m->limbs[used - 1] == 0) --used;
    m->used = used;
    return 0;
}

extern "C" ECPKI_API int octetstring_to_mint_c(const unsigned char* bytes, uint32_t count, mint* m) {
    if (m == nullptr || count > kMaxBytes || (bytes == nullptr && count != 0)) return 1;
    for (auto& limb : m->limbs) limb = 0;
    m->used = 0;
    // Byte i counted from the end is bits 8i..8i+7 of the value.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t byte = bytes[count - 1 - i];
        m->limbs[i / 4] |= byte << (8 * (i % 4));
    }
    return mint_adjust_len_c(m, static_cast<int32_t>((count + 3) / 4));
}

extern "C" ECPKI_API int32_t get_mint_bit_len_c(const mint* m) {
    if (!well_formed(m)) return -1;
    if (m->used == 0) return 0;
    return 32 * (m->used - 1) + bit_length(m->limbs[m->used - 1]);
}

extern "C" ECPKI_API int mint_to_octetstring_c(const mint* m, uint32_t max, unsigned char* out, uint32_t* count) {
    if (!well_formed(m) || count == nullptr) return 1;
    const uint32_t bytes = (static_cast<uint32_t>(get_mint_bit_len_c(m)) + 7) / 8;
    if (bytes > max || (out == nullptr && bytes != 0)) return 1;
    for (uint32_t j = 0; j < bytes; ++j) {
        const uint32_t i = bytes - 1 - j;  // significance of the byte written at j
        out[j] = static_cast<unsigned char>(m->limbs[i / 4] >> (8 * (i % 4)));
    }
    *count = bytes;
    return 0;
}

extern "C" ECPKI_API int mint_copy_c(mint* dst, const mint* src) {
    if (dst == nullptr || !well_formed(src)) return 1;
    for (int32_t i = 0; i < src->used; ++i) dst->limbs[i] = src->limbs[i];
    dst->used = src->used;
    return 0;
}

extern "C" ECPKI_API int mint_add_c(const mint* a, const mint* b, mint* sum) {
    if (!well_formed(a) || !well_formed(b) || sum == nullptr) return 1;
    const int32_t n = a->used > b->used ? a->used : b->used;
    // Built aside first: sum may be a or b, and a refused sum leaves it as it was.
    uint32_t limbs[kLimbs + 1] = {};
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Limbs at or above `used` may be stale: they count as zero.
        const uint64_t x = i < a->used ? a->limbs[i] : 0;
        const uint64_t y = i < b->used ? b->limbs[i] : 0;
        const uint64_t s = x + y + carry;
        limbs[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    int32_t used = n;
    if (carry != 0) {
        if (n == kLimbs) return 1;
        limbs[used++] = 1;
    }
    for (int32_t i = 0; i < used; ++i) sum->limbs[i] = limbs[i];
    sum->used = used;
    return 0;
}
