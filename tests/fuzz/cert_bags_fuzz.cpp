// SPDX-License-Identifier: Apache-2.0
// The decrypted certificate bag's reader, Cert_BagInfo, asked for the user
// certificate alone and for both (each output has room for 2048 bytes).
#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

constexpr size_t kCertRoom = 2048;

}  // namespace

ECPKI_FUZZ_TARGET(cert_bags) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input safe(data, size);
    for (bool both : {false, true}) {
        Area cert1("Cert_BagInfo cert1", kCertRoom), cert2("Cert_BagInfo cert2", kCertRoom);
        uint32_t cert1_len = 0, cert2_len = 0;
        const uint32_t r = Cert_BagInfo(safe.data(), safe.size32(), cert1.data(), &cert1_len,
                                        both ? cert2.data() : nullptr, both ? &cert2_len : nullptr);
        expect(r == 0 || r == 1, "Cert_BagInfo gave an undocumented result");
        // A size mismatch still copies, so the lengths hold whatever the result.
        cert1.check_length(cert1_len);
        cert2.check_length(cert2_len);
        if (!both) expect(cert2.untouched(), "Cert_BagInfo wrote a second certificate it was not asked for");
    }
    return 0;
}
