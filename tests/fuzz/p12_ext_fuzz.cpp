// SPDX-License-Identifier: Apache-2.0
// The companion library's reader of other systems' PKCS#12 files,
// ecpki_p12_read, on the input two ways: as a file, with the seeds'
// password and with the null one; and as the SafeContents of a plain safe
// in a file without MAC, so that mutations reach the bag, attribute and key
// readers that encryption and the MAC otherwise keep them from. A read
// gives a documented result; a refusal writes nothing; a success points
// only into the area, at what its kind promises, and agrees with the size
// query.
#include <cstring>
#include <vector>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

constexpr char kPassword[] = "ecpki-fuzz";

// The results a read may give, success and ECPKI_E_ROOM included. A result code not listed here
// aborts the target on the first input that produces it. read() rules out ECPKI_E_ROOM itself,
// because it hands over an area of the full size.
bool documented(int r) {
    switch (r) {
        case ECPKI_OK:
        case ECPKI_E_ROOM:
        case ECPKI_E_P12_PASSWORD:
        case ECPKI_E_P12_MAC:
        case ECPKI_E_P12_DAMAGED:
        case ECPKI_E_P12_UNSUPPORTED:
        case ECPKI_E_P12_ITERATIONS:
        case ECPKI_E_P12_NO_KEY:
        case ECPKI_E_P12_SEVERAL_KEYS:
        case ECPKI_E_P12_KEY_WITHOUT_CERT:
        case ECPKI_E_P12_KEY_MISMATCH:
        case ECPKI_E_P12_LIMIT:
        case ECPKI_E_P12_WORK:
        case ECPKI_E_P12_NOT_CERT:
        case ECPKI_E_P12_BAD_KEY:
        case ECPKI_E_P12_BAD_PUBLIC_KEY:
        case ECPKI_E_P12_CURVE_MISMATCH:
            return true;
        default:
            return false;
    }
}

// True when the n bytes at p lie in the first `used` bytes of the area. n <= used is tested before
// the subtraction, since used - n would otherwise wrap to a huge size_t. With used 100 and n 40,
// offsets 0 to 60 pass and 61 fails.
bool inside(const void* p, size_t n, const Area& area, size_t used) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= area.data() && n <= used && static_cast<size_t>(b - area.data()) <= used - n;
}

void check_item(const ecpki_p12_item& item, const Area& area, size_t used) {
    // der[0] is read last, after inside() has accepted the range; two bytes are the least that a
    // tag and a length take.
    expect(item.der != nullptr && item.der_len >= 2 && inside(item.der, item.der_len, area, used) &&
               item.der[0] == 0x30,
           "an item's DER is not a SEQUENCE inside the area");
    expect(item.local_key_id == nullptr || inside(item.local_key_id, item.local_key_id_len, area, used),
           "a localKeyID lies outside the area");
    // The name comes without a length, so its end is searched for. `room` is what remains of the
    // used bytes from its start, and memchr runs only once inside() has accepted that start.
    if (item.friendly_name != nullptr) {
        const size_t room = used - static_cast<size_t>(reinterpret_cast<const unsigned char*>(item.friendly_name) -
                                                       area.data());
        expect(inside(item.friendly_name, 1, area, used) && memchr(item.friendly_name, 0, room) != nullptr,
               "a friendly name is not terminated inside the area");
    }
    expect(item.protection != nullptr, "an item without its protection");
}

void read(const unsigned char* file, size_t size, const char* password) {
    Area area("ecpki_p12_read area", ECPKI_P12_READ_ROOM(size));
    ecpki_p12_contents contents;
    // A known pattern in the whole struct lets the compare with `before` show what a refused read
    // wrote; `used` gets a marker for the same purpose.
    memset(&contents, 0xA5, sizeof contents);
    const ecpki_p12_contents before = contents;
    size_t used = 0xBEEF;
    const int r = ecpki_p12_read(file, size, password, area.data(), area.size(), &used, &contents);
    expect(documented(r) && r != ECPKI_E_ROOM, "ecpki_p12_read gave an undocumented result");
    area.check();
    if (r != ECPKI_OK) {
        expect(area.untouched() && used == 0xBEEF, "a refused read wrote its area");
        // Only this refusal may fill contents.unsupported. The old bytes are put back after the
        // check, so that the compare below still covers the other members.
        if (r == ECPKI_E_P12_UNSUPPORTED) {
            expect(memchr(contents.unsupported, 0, sizeof contents.unsupported) != nullptr,
                   "the unsupported algorithm's name is not terminated");
            memcpy(contents.unsupported, before.unsupported, sizeof contents.unsupported);
        }
        expect(memcmp(&contents, &before, sizeof contents) == 0, "a refused read wrote its contents");
        return;
    }
    area.check_length(used);
    check_item(contents.key_pkcs8, area, used);
    if (contents.key.der != nullptr) check_item(contents.key, area, used);
    expect(memchr(contents.key_info.name, 0, sizeof contents.key_info.name) != nullptr,
           "the key's description is not terminated");
    check_item(contents.cert, area, used);
    expect(contents.chain_count < ECPKI_P12_MAX_CERTS, "a chain longer than the reader takes");
    for (size_t i = 0; i < contents.chain_count; ++i) check_item(contents.chain[i], area, used);
    size_t asked = 0;
    // A null area of size 0 must answer ECPKI_E_ROOM and the same byte count as the full read. The
    // call reuses `contents`, so it has to come after the checks on them.
    expect(ecpki_p12_read(file, size, password, nullptr, 0, &asked, &contents) == ECPKI_E_ROOM && asked == used,
           "the size query disagrees with the read");
}

// Writes the shortest DER length: 0x7F gives 7F, 0x80 gives 81 80, 0x1234 gives 82 12 34. Only the
// low 16 bits are kept, so n must not exceed 0xFFFF.
void put_length(std::vector<unsigned char>& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
}

// PFX { 3, data { OCTET STRING { SEQUENCE { data { [0] { OCTET STRING { input } } } } } } }
std::vector<unsigned char> plain_file(const unsigned char* safe_contents, size_t size) {
    static const unsigned char data_oid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    std::vector<unsigned char> inner(safe_contents, safe_contents + size);
    // The length goes in front of the content, so the content must be complete first and the file
    // is built from the innermost element outwards.
    auto wrap = [](unsigned char tag, const std::vector<unsigned char>& content) {
        std::vector<unsigned char> out{tag};
        put_length(out, content.size());
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    auto content_info = [&](const std::vector<unsigned char>& octets) {
        std::vector<unsigned char> body(data_oid, data_oid + sizeof data_oid);
        const auto explicit0 = wrap(0xA0, wrap(0x04, octets));
        body.insert(body.end(), explicit0.begin(), explicit0.end());
        return wrap(0x30, body);
    };
    // An empty input makes 17 bytes of content info, 19 with this SEQUENCE around it, and 41 as
    // the whole file.
    const auto auth_safe = wrap(0x30, content_info(inner));
    std::vector<unsigned char> pfx{0x02, 0x01, 0x03};
    const auto outer = content_info(auth_safe);
    pfx.insert(pfx.end(), outer.begin(), outer.end());
    return wrap(0x30, pfx);
}

}  // namespace

ECPKI_FUZZ_TARGET(p12_ext) {
    // Beyond the largest file the reader takes, it only refuses.
    if (size > ECPKI_P12_MAX_FILE + 16) return 0;
    ecpki::fuzz::Input file(data, size);
    read(file.data(), size, kPassword);
    read(file.data(), size, nullptr);
    // For large inputs the outermost SEQUENCE holds 53 bytes more than the input. The largest size
    // let through, 0xFEFF, gives 0xFF34, which still fits the two length octets of put_length().
    if (size < 0xFF00) {
        const std::vector<unsigned char> plain = plain_file(file.data(), size);
        ecpki::fuzz::Input exact(plain.data(), plain.size());
        read(exact.data(), exact.size(), kPassword);
    }
    return 0;
}
