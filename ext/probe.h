// SPDX-License-Identifier: Apache-2.0
// What a DER element is, by its structure, and what key it holds: the one
// place the companion library tells certificates, requests, CRLs, key forms
// and PKCS#12 files apart. Used by the probe and by the PEM readers for
// DER input and for naming the keys they do not convert. Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ecpki_ext.h"

namespace ecpki::ext::probe {

using Bytes = std::span<const uint8_t>;

// The kind (ECPKI_KIND_*) of `der` when it is exactly one element, by its
// structure; ECPKI_KIND_UNKNOWN for any other element. *key (when not
// null) receives the element's key: a key's own, a certificate's or a
// request's subject key; ECPKI_KEY_ALG_NONE otherwise.
int classify(Bytes der, ecpki_key_info* key);

// Whether `der` is exactly one element, its header in the forms der::Reader
// takes.
bool one_element(Bytes der);

// The kind a PEM label names (RFC 7468 and the labels OpenSSL writes), or
// ECPKI_KIND_UNKNOWN.
int kind_of_label(const char* label, size_t length);

// Names the key of `kind` (ECPKI_KIND_EC_KEY, _PKCS8_KEY, _PUBLIC_KEY or
// _RSA_KEY) from `bytes`: its whole DER or only its first bytes, which is
// all the algorithm needs. False (key cleared) when the bytes do not show it.
bool name_key(int kind, Bytes bytes, ecpki_key_info& key);

}  // namespace ecpki::ext::probe
