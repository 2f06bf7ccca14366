// SPDX-License-Identifier: Apache-2.0
// Inside the companion library: structured readers of extension values
// (alternative names, extended key usage), each a bounded der::Reader walk
// that checks the whole value when it is opened, so that the validator and
// the text decoders agree on what is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "der/reader.h"

namespace ecpki::ext {

// GeneralName tag numbers (RFC 5280 4.2.1.6).
enum GeneralNameType : uint8_t {
    kOtherName = 0, kRfc822Name = 1, kDnsName = 2, kX400Address = 3, kDirectoryName = 4,
    kEdiPartyName = 5, kUri = 6, kIpAddress = 7, kRegisteredId = 8
};

struct GeneralName {
    uint8_t type = 0;                  // GeneralNameType
    std::span<const uint8_t> value;    // the content; for a directoryName the whole Name element
};

// Reads one GeneralName element at the reader. The string forms must be
// primitive and printable ASCII; an iPAddress holds 4 or 16 octets, or 8 or
// 32 (address and mask) where `in_constraint`; a directoryName one Name.
bool read_general_name(der::Reader& r, GeneralName& out, bool in_constraint);

// The GeneralNames of a subjectAltName or issuerAltName value: a non-empty
// SEQUENCE of GeneralName, every one checked when opened.
class GeneralNames {
public:
    bool open(std::span<const uint8_t> value);
    size_t count() const { return count_; }
    // Calls f(const GeneralName&) for each name in order.
    template <class F>
    void for_each(F f) const {
        der::Reader walk = list_;
        GeneralName n;
        for (size_t i = 0; i < count_ && read_general_name(walk, n, false); ++i) f(n);
    }

private:
    der::Reader list_;
    size_t count_ = 0;
};

// The purposes of an extendedKeyUsage value: a non-empty SEQUENCE of
// OBJECT IDENTIFIER, every one checked when opened.
class KeyPurposes {
public:
    bool open(std::span<const uint8_t> value);
    // Whether the identifier (content octets) is one of them.
    bool has(std::span<const uint8_t> oid) const;

private:
    der::Reader list_;
};

// The keyIdentifier of a subjectKeyIdentifier value (OCTET STRING) or of an
// authorityKeyIdentifier value (SEQUENCE { [0] OPTIONAL, [1] [2] both or
// neither }); empty when the authority value has none. False when malformed.
bool read_subject_key_id(std::span<const uint8_t> value, std::span<const uint8_t>& id);
bool read_authority_key_id(std::span<const uint8_t> value, std::span<const uint8_t>& id);

}  // namespace ecpki::ext

namespace ecpki::ext {

// A nameConstraints value: SEQUENCE { permittedSubtrees [0] OPTIONAL,
// excludedSubtrees [1] OPTIONAL }, at least one present, each a non-empty
// SEQUENCE OF GeneralSubtree { base GeneralName, minimum [0] DEFAULT 0,
// maximum [1] OPTIONAL }. RFC 5280 allows neither a minimum other than 0
// nor a maximum; a value with one is refused as one the validator cannot
// apply.
class NameConstraints {
public:
    bool open(std::span<const uint8_t> value);
    // Calls f(const GeneralName& base) for each subtree of the list.
    template <class F>
    void for_each(bool excluded, F f) const {
        der::Reader walk = excluded ? excluded_ : permitted_, one;
        der::Element e;
        while (!walk.at_end() && walk.enter(one, e)) {
            GeneralName base;
            if (read_general_name(one, base, true)) f(base);
        }
    }

private:
    der::Reader permitted_, excluded_;
};

}  // namespace ecpki::ext

namespace ecpki::ext {

// certificatePolicies: a non-empty SEQUENCE OF PolicyInformation
// { policyIdentifier, qualifiers SEQUENCE OPTIONAL }, no identifier twice
// (RFC 5280 4.2.1.4), at most kMaxPolicies of them.
inline constexpr size_t kMaxPolicies = 16;
class CertificatePolicies {
public:
    bool open(std::span<const uint8_t> value);
    size_t count() const { return count_; }
    std::span<const uint8_t> at(size_t i) const { return ids_[i]; }

private:
    std::span<const uint8_t> ids_[kMaxPolicies];
    size_t count_ = 0;
};

// policyMappings: a non-empty SEQUENCE OF SEQUENCE { issuerDomainPolicy,
// subjectDomainPolicy }, at most kMaxPolicies pairs.
class PolicyMappings {
public:
    bool open(std::span<const uint8_t> value);
    size_t count() const { return count_; }
    std::span<const uint8_t> issuer(size_t i) const { return issuer_[i]; }
    std::span<const uint8_t> subject(size_t i) const { return subject_[i]; }

private:
    std::span<const uint8_t> issuer_[kMaxPolicies], subject_[kMaxPolicies];
    size_t count_ = 0;
};

// policyConstraints { requireExplicitPolicy [0], inhibitPolicyMapping [1] },
// at least one present; -1 for one absent. inhibitAnyPolicy: one INTEGER.
// Values above 255 are taken as 255 (longer than any path).
bool read_policy_constraints(std::span<const uint8_t> value, int& require_explicit, int& inhibit_mapping);
bool read_inhibit_any_policy(std::span<const uint8_t> value, int& skip);

}  // namespace ecpki::ext
