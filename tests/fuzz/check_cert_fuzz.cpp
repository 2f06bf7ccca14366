// SPDX-License-Identifier: Apache-2.0
// The certificate check both ways round: the input as the user certificate
// under a fixed CA, and as the CA certificate over a fixed user certificate
// that CA signed, on both curves.
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

struct Pair {
    const char* ca;
    const char* user;
    int curve;
};
const Pair kPairs[] = {
    {"data/x509/sm2_ca.der", "data/x509/sm2_user.der", 0},
    {"fuzz/fixtures/ecc192_ca.der", "fuzz/fixtures/ecc192_user.der", 1},
};

void expect_result(int r) {
    ecpki::fuzz::expect(r == 1 || r == -1 || r == -2, "ZEL_Check_UserCert_by_CACert gave an undocumented result");
}

}  // namespace

ECPKI_FUZZ_TARGET(check_cert) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input cert(data, size);
    for (const Pair& p : kPairs) {
        const ecpki::fuzz::Bytes& ca = ecpki::fuzz::fixture(p.ca);
        const ecpki::fuzz::Bytes& user = ecpki::fuzz::fixture(p.user);
        expect_result(ZEL_Check_UserCert_by_CACert(cert.data(), cert.size32(), ca.data(),
                                                   static_cast<uint32_t>(ca.size()), p.curve));
        expect_result(ZEL_Check_UserCert_by_CACert(user.data(), static_cast<uint32_t>(user.size()), cert.data(),
                                                   cert.size32(), p.curve));
    }
    return 0;
}
