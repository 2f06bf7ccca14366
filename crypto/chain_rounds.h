// SPDX-License-Identifier: Apache-2.0
// The schedule of several PKCS#12 derivations run side by side: each
// output block is a chain of iterated hashing, and the chains of one
// iteration count can share the processor's SHA instructions. Header only,
// so that the core's SHA-1 derivation and the companion library's
// derivation over every hash share it.
#pragma once

#include <cstddef>

namespace ecpki::crypto {

// Runs up to kMax chains to the end of their output. Each round takes the
// next output block of every chain not yet done (`left` > 0) and hands
// those whose jobs have one iteration count (`job->iterations`) to
// step(group, size) together; step writes the blocks and lowers `left`.
template <size_t kMax, class Chain, class Step>
void run_chain_rounds(Chain* chains, size_t n, Step step) {
    for (;;) {
        Chain* ready[kMax];
        size_t k = 0;
        for (size_t c = 0; c < n; ++c)
            if (chains[c].left > 0) ready[k++] = &chains[c];
        if (k == 0) return;
        bool taken[kMax] = {};
        for (size_t i = 0; i < k; ++i) {
            if (taken[i]) continue;
            Chain* group[kMax];
            size_t g = 0;
            for (size_t j = i; j < k; ++j)
                if (!taken[j] && ready[j]->job->iterations == ready[i]->job->iterations) {
                    group[g++] = ready[j];
                    taken[j] = true;
                }
            step(group, g);
        }
    }
}

}  // namespace ecpki::crypto
