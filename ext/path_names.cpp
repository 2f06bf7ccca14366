// SPDX-License-Identifier: Apache-2.0
// Name constraints (RFC 5280 4.2.1.10, 6.1.3 (b) and (c)): a certificate's
// subject, the email addresses in it and its alternative names, each
// within every permitted subtree of its form above it and in no excluded
// one.
#include <cstring>

#include "der/reader.h"
#include "ext/der_out.h"
#include "ext/ext_parse.h"
#include "ext/path.h"

namespace ecpki::ext {
namespace {

constexpr uint8_t kEmailAddress[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

// A host within a DNS constraint: the constraint itself or any name made
// by adding labels on its left; a constraint with a leading dot only the
// latter. The empty constraint holds every name.
bool host_within(Bytes host, Bytes base) {
    if (base.empty()) return true;
    if (base[0] == '.') return host.size() > base.size() && same_text(host.last(base.size()), base);
    if (same_text(host, base)) return true;
    return host.size() > base.size() && host[host.size() - base.size() - 1] == '.' &&
           same_text(host.last(base.size()), base);
}

// A mailbox within an rfc822Name constraint: "local@host" that very
// mailbox, "host" every mailbox at that host, ".domain" every mailbox at a
// host within it.
bool email_within(Bytes email, Bytes base) {
    const uint8_t* at = static_cast<const uint8_t*>(memchr(email.data(), '@', email.size()));
    if (at == nullptr) return false;
    const Bytes host = email.subspan(static_cast<size_t>(at - email.data()) + 1);
    if (memchr(base.data(), '@', base.size()) != nullptr) {
        const size_t local = static_cast<size_t>(at - email.data());
        return base.size() == email.size() && memcmp(base.data(), email.data(), local + 1) == 0 &&
               same_text(host, base.subspan(local + 1));
    }
    if (!base.empty() && base[0] == '.') return host_within(host, base);
    return same_text(host, base);
}

// The host of a URI "scheme://[userinfo@]host[:port][/...]"; false when it
// has none, or an IP literal (RFC 5280 4.2.1.10: such a URI cannot be
// checked against a URI constraint).
bool uri_host(Bytes uri, Bytes& host) {
    size_t i = 0;
    while (i < uri.size() && uri[i] != ':') ++i;
    if (i + 2 >= uri.size() || uri[i + 1] != '/' || uri[i + 2] != '/') return false;
    size_t start = i + 3, end = start;
    while (end < uri.size() && uri[end] != '/' && uri[end] != '?' && uri[end] != '#') ++end;
    for (size_t j = start; j < end; ++j)
        if (uri[j] == '@') start = j + 1;
    if (start < end && uri[start] == '[') return false;
    size_t colon = start;
    while (colon < end && uri[colon] != ':') ++colon;
    host = uri.subspan(start, colon - start);
    if (host.empty()) return false;
    bool digits_and_dots = true;
    for (const uint8_t c : host) digits_and_dots = digits_and_dots && ((c >= '0' && c <= '9') || c == '.');
    return !digits_and_dots;
}

bool address_within(Bytes address, Bytes base) {
    if (base.size() != 2 * address.size()) return false;
    for (size_t i = 0; i < address.size(); ++i) {
        const uint8_t mask = base[address.size() + i];
        if ((address[i] & mask) != (base[i] & mask)) return false;
    }
    return true;
}

// The first `count` RDNs of a Name as a Name of their own, at out.
bool name_prefix(Bytes name, size_t count, uint8_t* out, size_t cap, Bytes& prefix) {
    der::Reader outer(name), rdns;
    der::Element e;
    if (!outer.enter(rdns)) return false;
    const uint8_t* begin = rdns.pos();
    for (size_t i = 0; i < count; ++i)
        if (!rdns.next(e)) return false;
    const size_t length = static_cast<size_t>(rdns.pos() - begin);
    Sink need;
    need.element(0x30, begin, length);
    if (length > 0xFFFF || need.size() > cap) return false;  // the reader takes two length octets at most
    Sink write(out, cap);
    write.element(0x30, begin, length);
    prefix = {out, write.size()};
    return true;
}

size_t rdn_count(Bytes name) {
    der::Reader outer(name), rdns;
    der::Element e;
    size_t n = 0;
    if (!outer.enter(rdns)) return 0;
    while (rdns.next(e)) ++n;
    return n;
}

// A directoryName within a subtree: the base's RDNs are its first ones.
int name_within(Bytes name, Bytes base) {
    const size_t n = rdn_count(base);
    if (n > rdn_count(name)) return 0;
    uint8_t area[2048];
    Bytes prefix;
    if (!name_prefix(name, n, area, sizeof area, prefix)) return -1;
    return ecpki_name_equal(prefix.data(), prefix.size(), base.data(), base.size()) == ECPKI_OK ? 1 : 0;
}

// 1 the name is within the base (of the same form), 0 not, -1 it cannot be
// told (a form the validator does not compare, a URI without a host name).
int within(const GeneralName& name, const GeneralName& base) {
    switch (name.type) {
        case kDnsName: return host_within(name.value, base.value) ? 1 : 0;
        case kRfc822Name: return email_within(name.value, base.value) ? 1 : 0;
        case kUri: {
            Bytes host;
            if (!uri_host(name.value, host)) return -1;
            return host_within(host, base.value) ? 1 : 0;
        }
        case kIpAddress: return address_within(name.value, base.value) ? 1 : 0;
        case kDirectoryName: return name_within(name.value, base.value);
        default: return -1;
    }
}

// The name against one certificate's constraints.
bool allowed(const GeneralName& name, const NameConstraints& nc) {
    bool has_permitted = false, in_permitted = false, refused = false;
    nc.for_each(false, [&](const GeneralName& base) {
        if (base.type != name.type) return;
        has_permitted = true;
        const int r = within(name, base);
        refused = refused || r < 0;
        in_permitted = in_permitted || r > 0;
    });
    nc.for_each(true, [&](const GeneralName& base) {
        if (base.type == name.type) refused = refused || within(name, base) != 0;
    });
    return !refused && (!has_permitted || in_permitted);
}

// Calls f(const GeneralName&) for each name the constraints apply to.
template <class F>
void for_each_name(const PathCert& c, F f) {
    if (rdn_count(c.view.subject) > 0) {
        f(GeneralName{kDirectoryName, c.view.subject});
        der::Reader outer(c.view.subject), rdns, rdn, atv;
        der::Element type, value;
        if (outer.enter(rdns))
            while (rdns.enter(rdn))
                while (rdn.enter(atv))
                    if (atv.next(type) && atv.next(value) && type.length == sizeof kEmailAddress &&
                        memcmp(type.content(), kEmailAddress, sizeof kEmailAddress) == 0)
                        f(GeneralName{kRfc822Name, value.body()});
    }
    GeneralNames names;
    if (c.has_alt_names && names.open(c.alt_names)) names.for_each(f);
}

}  // namespace

int check_name_constraints(const PathCert& c, const Bytes* constraints, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        NameConstraints nc;
        if (!nc.open(constraints[i])) return ECPKI_E_PATH_BAD_EXTENSION;
        bool ok = true;
        for_each_name(c, [&](const GeneralName& name) { ok = ok && allowed(name, nc); });
        if (!ok) return ECPKI_E_PATH_NAME_CONSTRAINTS;
    }
    return ECPKI_OK;
}

}  // namespace ecpki::ext
