// SPDX-License-Identifier: Apache-2.0
// The two PEM-text utilities: cert_search for the four boundary lines and a
// marker taken from the input, and str_filter on a buffer of exactly the
// length + 1 bytes its header asks for.
#include <cstring>
#include <string>

#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

// Every occurrence cert_search reports is one, at or after the offset, and
// it finds them all in order.
void search(const char* text, const char* marker) {
    const size_t length = std::strlen(text);
    const size_t marker_length = std::strlen(marker);
    uint32_t offset = 0;
    for (int found = 0; found != -1; offset = static_cast<uint32_t>(found) + 1) {
        found = cert_search(text, marker, offset);
        const char* expected = offset <= length ? std::strstr(text + offset, marker) : nullptr;
        expect(found == (expected ? static_cast<int>(expected - text) : -1), "cert_search result");
        if (found != -1) expect(std::memcmp(text + found, marker, marker_length) == 0, "cert_search match");
        if (marker_length == 0 && found == static_cast<int>(length)) break;
    }
    expect(cert_search(text, marker, static_cast<uint32_t>(length) + 1) == -1, "cert_search past the text");
}

void filter(const unsigned char* bytes, size_t size) {
    Area text("str_filter", size + 1);
    std::memcpy(text.data(), bytes, size);
    str_filter(text.text(), static_cast<int32_t>(size));
    text.check();
    std::string kept;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != '\r' && bytes[i] != '\n') kept.push_back(static_cast<char>(bytes[i]));
    expect(std::memcmp(text.data(), kept.data(), kept.size()) == 0, "str_filter lost or reordered bytes");
    for (size_t i = kept.size(); i < size; ++i) expect(text.data()[i] == 0, "str_filter left bytes after the text");
    expect(text.data()[kept.size()] == 0, "str_filter did not end the text");

    Area empty("str_filter empty", 1);
    str_filter(empty.text(), 0);
    expect(empty.data()[0] == 0, "str_filter of length 0");
    str_filter(empty.text(), -1);
    expect(empty.data()[0] == 0, "str_filter of a negative length");
}

}  // namespace

ECPKI_FUZZ_TARGET(pem_text) {
    if (size > ecpki::fuzz::kMaxInput) return 0;
    ecpki::fuzz::Input input(data, size);
    filter(input.data(), size);

    // cert_search reads zero-terminated texts.
    const std::string text(reinterpret_cast<const char*>(input.data()), size);
    const char* c = text.c_str();
    for (const char* marker : {cert_begin, cert_end, key_begin, key_end}) search(c, marker);
    const std::string first_line = text.substr(0, text.find_first_of("\r\n"));
    search(c, first_line.c_str());
    return 0;
}
