// SPDX-License-Identifier: Apache-2.0
// Base64 (standard alphabet, "=" padding) over spans, shared by the exported
// encoder and decoder and by the PEM writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ecpki::pem {

// Characters needed for n input bytes: 4 per started group of three.
constexpr size_t encoded_size(size_t n) { return 4 * ((n + 2) / 3); }

// Writes encoded_size(in.size()) characters at out; out must hold them.
void encode(std::span<const uint8_t> in, char* out);

// Bytes a text of n characters decodes to, once its trailing "=" are gone.
size_t decoded_size(std::span<const char> in);

// Decodes into out, which must hold decoded_size(in) bytes. Characters
// outside the alphabet count as 0.
void decode(std::span<const char> in, uint8_t* out);

}  // namespace ecpki::pem
