// SPDX-License-Identifier: Apache-2.0
// The public keys of the private keys the device signed with last, so that a
// signer using one key over and over (a CA) derives its public key once.
#pragma once

#include <cstddef>

#include "curve.h"

namespace ecpki::device {

// The signer's public key d*G on curve c (w-byte coordinates written to x
// and y): from the cache when d signed on this curve's parameter block
// lately, else computed and remembered. `d` is the loaded private scalar of
// `d_bytes`. False when the multiplication fails.
//
// Entries are found by a keyed hash of the block and d under a key drawn
// afresh in each process, so the cache holds nothing from which d could be
// found or checked; it keeps a few entries (the least recently used goes),
// is shared by all threads behind one lock, and is wiped when the device is
// unloaded or the process ends.
bool signer_public_key(const Curve& c, const BIGNUM* d, const unsigned char* d_bytes, unsigned char* x,
                       unsigned char* y, BN_CTX* ctx);

}  // namespace ecpki::device
