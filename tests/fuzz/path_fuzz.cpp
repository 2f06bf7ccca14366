// SPDX-License-Identifier: Apache-2.0
// The path builder over a bundle of mutated certificates: the input is a
// run of [2-byte big-endian length][certificate] chunks, the first the
// target, then the untrusted ones; its first byte says how many of them
// are anchors too. A fixed SM2 CA is always an anchor. Every result must
// be a documented one, and a path found must hold only what was given.
#include <vector>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::expect;

bool documented(int r) { return r == ECPKI_OK || (r <= ECPKI_E_PATH_NO_ISSUER && r >= ECPKI_E_PATH_POLICY_LIMIT); }

}  // namespace

ECPKI_FUZZ_TARGET(path) {
    if (size < 1 || size > ecpki::fuzz::kMaxInput) return 0;
    const size_t anchors_wanted = data[0] % 4;
    std::vector<ecpki::fuzz::Bytes> chunks;
    for (size_t at = 1; at + 2 <= size && chunks.size() < 24;) {
        const size_t len = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        if (len > size - at) break;
        if (len > 0) chunks.emplace_back(data + at, data + at + len);
        at += len;
    }
    if (chunks.empty()) return 0;
    const ecpki::fuzz::Bytes& ca = ecpki::fuzz::fixture("data/x509/sm2_ca.der");
    std::vector<const unsigned char*> anchors{ca.data()}, untrusted;
    std::vector<size_t> anchor_lens{ca.size()}, untrusted_lens;
    for (size_t i = 1; i < chunks.size(); ++i) {
        untrusted.push_back(chunks[i].data());
        untrusted_lens.push_back(chunks[i].size());
        if (i <= anchors_wanted) {
            anchors.push_back(chunks[i].data());
            anchor_lens.push_back(chunks[i].size());
        }
    }
    const unsigned char p1[] = {0x2A, 0x03, 0x01};
    const unsigned char* initial[] = {p1};
    const size_t initial_lens[] = {sizeof p1};
    for (int round = 0; round < 2; ++round) {
        ecpki_path_options options{};
        options.max_signatures = 16;
        options.flags = round == 0 ? ECPKI_PATH_NO_TIME : ECPKI_PATH_CHECK_ANCHOR;
        options.purpose = round == 0 ? ECPKI_PURPOSE_ANY : ECPKI_PURPOSE_SERVER_AUTH;
        options.host = round == 0 ? nullptr : "www.example.com";
        if (round == 1) {
            options.initial_policies = initial;
            options.initial_policy_lens = initial_lens;
            options.initial_policy_count = 1;
            options.explicit_policy = 1;
        }
        ecpki_path_result result;
        const int r = ecpki_verify_path(anchors.data(), anchor_lens.data(), anchors.size(), untrusted.data(),
                                        untrusted_lens.data(), untrusted.size(), chunks[0].data(), chunks[0].size(),
                                        1800000000, &options, &result);
        if (!documented(r)) ecpki::fuzz::fail("ecpki_verify_path gave an undocumented result", ecpki_result_text(r));
        expect(result.code == r, "the result's code is not the one returned");
        expect(result.signatures <= 16, "more signature checks than the bound");
        if (r != ECPKI_OK) {
            expect(result.depth < ECPKI_PATH_MAX_DEPTH, "a failure deeper than a path can be");
            continue;
        }
        expect(result.length >= 1 && result.length <= ECPKI_PATH_MAX_DEPTH, "a path of impossible length");
        expect(result.path[result.length - 1].source == ECPKI_PATH_ANCHOR, "a path that does not end at an anchor");
        for (size_t i = 0; i < result.length; ++i) {
            const ecpki_path_ref& ref = result.path[i];
            expect(ref.source != ECPKI_PATH_ANCHOR || ref.index < anchors.size(), "an anchor index out of range");
            expect(ref.source != ECPKI_PATH_UNTRUSTED || ref.index < untrusted.size(), "an untrusted index out of range");
        }
    }
    return 0;
}
