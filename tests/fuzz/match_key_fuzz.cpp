// SPDX-License-Identifier: Apache-2.0
// The two key checks with the input as the EC private key against a fixed
// certificate on each curve: proof by signing (ZEL_Match_Pub_Pri_key), which
// hands whatever d the key holds to the device, and the public key compare.
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

struct Cert {
    const char* path;
    int curve;
};
const Cert kCerts[] = {
    {"data/x509/sm2_user.der", 0},
    {"fuzz/fixtures/ecc192_user.der", 1},
};

}  // namespace

ECPKI_FUZZ_TARGET(match_key) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input key(data, size);
    for (const Cert& c : kCerts) {
        const ecpki::fuzz::Bytes& cert = ecpki::fuzz::fixture(c.path);
        const uint32_t cert_len = static_cast<uint32_t>(cert.size());
        const int matched = ZEL_Match_Pub_Pri_key(cert.data(), cert_len, key.data(), key.size32(), c.curve);
        ecpki::fuzz::expect(matched == 1 || matched == -1 || matched == -2 || matched == -3,
                            "ZEL_Match_Pub_Pri_key gave an undocumented result");
        const int same = check_key(cert.data(), cert_len, key.data(), key.size32());
        ecpki::fuzz::expect(same == 0 || same == -1, "check_key gave an undocumented result");
    }
    return 0;
}
