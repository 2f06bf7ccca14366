// SPDX-License-Identifier: Apache-2.0
// The software device's view of a session: the curve built from a parameter
// block, and the small OpenSSL ownership helpers its code shares.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "crypto_device.h"
#include "fixed_base.h"

namespace ecpki::device {

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointClearFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointClearFree>;

// Temporaries taken from a context between start and end; BN_CTX_free
// clears every number it pooled, so secrets held there are wiped.
class BnFrame {
public:
    explicit BnFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
    ~BnFrame() { BN_CTX_end(ctx_); }
    BnFrame(const BnFrame&) = delete;
    BnFrame& operator=(const BnFrame&) = delete;
    // Null when the context is out of memory; check once, after the last get.
    BIGNUM* get() { return BN_CTX_get(ctx_); }

private:
    BN_CTX* ctx_;
};

enum class Family { sm2, ecc192 };

// A validated curve: y^2 = x^3 + ax + b over GF(p), base point G of order n,
// cofactor 1, values w bytes wide. Immutable once built but for the table of
// multiples of G that multiple_of_base builds once, so several threads may
// use one curve at once.
struct Curve {
    Family family = Family::sm2;
    size_t width = 0;  // w in bytes
    uint32_t bits = 0; // 8 * w
    GroupPtr group;
    EccCurveParams block{};  // the block the curve came from (for SM2's Z)

    const BIGNUM* order() const { return EC_GROUP_get0_order(group.get()); }

    // multiple_of_base's table and when to build it.
    mutable std::atomic<unsigned> base_uses{0};
    mutable std::once_flag base_once;
    mutable FixedBasePtr base_table;
    mutable std::atomic<const FixedBase*> base_ready{nullptr};
};

// Builds a curve from a parameter block. Null when the words name no family
// this device serves, a value has nonzero bytes past the width, p is not a
// prime above 3, a, b or a coordinate is not below p, the curve is singular,
// the base point is not on the curve, or n is not a prime with n*G the point
// at infinity (that is, not the base point's order). The primality tests
// make this the costly step of a session; the device keeps a few built
// curves for the blocks it sees again.
std::unique_ptr<Curve> build_curve(const EccCurveParams& block);

// A w-byte big-endian value as a number; false on allocation failure.
bool load(BIGNUM* out, const unsigned char* bytes, size_t w);
// The affine point (x, y) of w-byte coordinates; false when it is not on the
// curve.
bool load_point(const Curve& c, EC_POINT* out, const unsigned char* x, const unsigned char* y, BN_CTX* ctx);

// k*G for k in [1, n - 1] (a secret: the time taken does not depend on it):
// the affine coordinates (y only when not null). A curve's first three
// multiplications use libcrypto's ladder; the fourth builds the curve's
// table (fixed_base.h), once, which serves that one and every later one
// (a CA signing, a batch issuing). False on failure.
bool multiple_of_base(const Curve& c, const BIGNUM* k, BIGNUM* x, BIGNUM* y, BN_CTX* ctx);

// A new key pair on the curve: d uniform in [1, n - 2], the public key d*G.
// Writes the first w bytes of pub->x, pub->y and priv->k.
bool generate_key_pair(const Curve& c, EccDevicePublicKey* pub, EccDevicePrivateKey* priv);

// The signature schemes. `d` and the public coordinates are w-byte values;
// r and s are written (w bytes each) only on success.
bool sm2_sign(const Curve& c, const unsigned char* d, const unsigned char* data, size_t data_len,
              const unsigned char* id, size_t id_len, unsigned char* r, unsigned char* s);
bool sm2_verify(const Curve& c, const unsigned char* x, const unsigned char* y, const unsigned char* data,
                size_t data_len, const unsigned char* id, size_t id_len, const unsigned char* r,
                const unsigned char* s);
bool ecdsa_sign(const Curve& c, const unsigned char* d, const unsigned char* data, size_t data_len,
                unsigned char* r, unsigned char* s);
bool ecdsa_verify(const Curve& c, const unsigned char* x, const unsigned char* y, const unsigned char* data,
                  size_t data_len, const unsigned char* r, const unsigned char* s);

}  // namespace ecpki::device
