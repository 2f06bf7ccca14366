// SPDX-License-Identifier: Apache-2.0
// What the target alone must satisfy: the purpose through extendedKeyUsage
// and keyUsage, and the host through its alternative names (RFC 6125).
#include <cstring>

#include "der/reader.h"
#include "ext/ext_parse.h"
#include "ext/path.h"
#include "ext/text_forms.h"

namespace ecpki::ext {
namespace {

constexpr uint8_t kAnyPurpose[] = {0x55, 0x1D, 0x25, 0x00};
constexpr uint8_t kCommonName[] = {0x55, 0x04, 0x03};

struct PurposeRule {
    uint8_t kp;             // last arc of id-kp-*
    unsigned usages;        // keyUsage bits, one of which must be set
    bool needs_extension;   // extendedKeyUsage must be present
};

constexpr unsigned kSign = ECPKI_KU_DIGITAL_SIGNATURE, kCommit = ECPKI_KU_NON_REPUDIATION,
                   kEncipher = ECPKI_KU_KEY_ENCIPHERMENT, kAgree = ECPKI_KU_KEY_AGREEMENT;
constexpr PurposeRule kPurposes[] = {
    {0, 0, false},                                    // any
    {1, kSign | kEncipher | kAgree, false},           // serverAuth
    {2, kSign | kEncipher | kAgree, false},           // clientAuth
    {3, kSign, false},                                // codeSigning
    {4, kSign | kCommit | kEncipher | kAgree, false}, // emailProtection
    {8, kSign | kCommit, true},                       // timeStamping
    {9, kSign | kCommit, true},                       // OCSPSigning
};

int check_purpose(const PathCert& c, int purpose) {
    if (purpose == ECPKI_PURPOSE_ANY) return ECPKI_OK;
    const PurposeRule& rule = kPurposes[purpose];
    if (c.has_purposes) {
        const uint8_t oid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, rule.kp};
        KeyPurposes purposes;
        if (!purposes.open(c.purposes) || (!purposes.has(oid) && !purposes.has(kAnyPurpose)))
            return ECPKI_E_PATH_PURPOSE;
    } else if (rule.needs_extension) {
        return ECPKI_E_PATH_PURPOSE;
    }
    if (c.has_key_usage && (c.key_usage & rule.usages) == 0) return ECPKI_E_PATH_PURPOSE;
    return ECPKI_OK;
}

// A presented DNS name against the host: equal, or "*.rest" where the host
// is one label followed by rest, and rest holds at least two labels.
bool dns_matches(Bytes pattern, Bytes host) {
    if (!pattern.empty() && pattern.back() == '.') pattern = pattern.first(pattern.size() - 1);
    if (pattern.size() < 2 || pattern[0] != '*' || pattern[1] != '.') return same_text(pattern, host);
    const Bytes rest = pattern.subspan(2);
    if (memchr(rest.data(), '.', rest.size()) == nullptr || memchr(rest.data(), '*', rest.size()) != nullptr)
        return false;
    const uint8_t* dot = static_cast<const uint8_t*>(memchr(host.data(), '.', host.size()));
    if (dot == nullptr || dot == host.data()) return false;
    return same_text(rest, host.subspan(static_cast<size_t>(dot - host.data()) + 1));
}

// The value of the subject's last commonName; empty when it has none.
Bytes last_common_name(Bytes subject) {
    Bytes found;
    der::Reader outer(subject), rdns, rdn, atv;
    der::Element type, value;
    if (!outer.enter(rdns)) return found;
    while (rdns.enter(rdn))
        while (rdn.enter(atv))
            if (atv.next(type) && atv.next(value) && type.length == sizeof kCommonName &&
                memcmp(type.content(), kCommonName, sizeof kCommonName) == 0)
                found = value.body();
    return found;
}

int check_host(const PathCert& c, const char* host) {
    size_t n = strlen(host);
    uint8_t address[16];
    size_t address_len = 0;
    if (parse_ipv4(host, n, address)) address_len = 4;
    else if (parse_ipv6(host, n, address)) address_len = 16;
    if (address_len == 0 && n > 0 && host[n - 1] == '.') --n;
    const Bytes name(reinterpret_cast<const uint8_t*>(host), n);

    if (!c.has_alt_names) {
        // RFC 6125 6.4.4: the commonName only when there is no subjectAltName.
        return address_len == 0 && !name.empty() && same_text(last_common_name(c.view.subject), name)
                   ? ECPKI_OK
                   : ECPKI_E_PATH_HOST;
    }
    GeneralNames names;
    bool matched = false;
    if (!names.open(c.alt_names)) return ECPKI_E_PATH_BAD_EXTENSION;
    names.for_each([&](const GeneralName& g) {
        if (address_len != 0)
            matched = matched || (g.type == kIpAddress && g.value.size() == address_len &&
                                  memcmp(g.value.data(), address, address_len) == 0);
        else
            matched = matched || (g.type == kDnsName && !name.empty() && dns_matches(g.value, name));
    });
    return matched ? ECPKI_OK : ECPKI_E_PATH_HOST;
}

}  // namespace

int check_target(const PathCert& c, const ecpki_path_options& options) {
    const int purpose = check_purpose(c, options.purpose);
    if (purpose != ECPKI_OK) return purpose;
    return options.host != nullptr ? check_host(c, options.host) : ECPKI_OK;
}

}  // namespace ecpki::ext
