// SPDX-License-Identifier: Apache-2.0
// The name attributes the library writes and names: keyword, type, string
// type and bound. The encoder, the text parser and the text writer all read
// this one table. Internal, header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "der/oid.h"
#include "ecpki_ext.h"

namespace ecpki::ext {

// Ties each name attribute's public id and keyword to its object identifier, the string tag
// written for it and the rules its value must meet. The encoder checks a value by kind and
// max_chars and then writes the row's oid and tag, while the text parser finds rows by keyword or
// by identifier. Lookups hand out pointers into the constant table, so callers can keep and
// compare them without owning anything.
enum class Kind : uint8_t { utf8, printable, country, ia5, email };

// tag and kind have to agree within a row: check_value tests the characters by kind, and put_ava
// then writes tag without looking at the value again.
struct Attribute {
    int id;
    const char* keyword;  // as ecpki_name_text writes it; ecpki_name_parse reads it in any case
    // Content octets alone, without the 06 tag and the length, which the encoder adds.
    std::span<const uint8_t> oid;
    uint8_t tag;
    Kind kind;
    // Inclusive bound, counted in characters for Kind::utf8 and in bytes for the other kinds.
    uint32_t max_chars;
};

inline constexpr uint8_t kUtf8String = 0x0C, kPrintableString = 0x13, kIa5String = 0x16;

namespace attr_oid = der::oid::text;
// Lookups return the first match, so an id, keyword or identifier must not appear in two rows.
inline constexpr Attribute kAttributes[] = {
    {ECPKI_ATTR_C, "C", der::oid::country_name, kPrintableString, Kind::country, 2},
    {ECPKI_ATTR_ST, "ST", attr_oid::state, kUtf8String, Kind::utf8, 128},
    {ECPKI_ATTR_L, "L", attr_oid::locality, kUtf8String, Kind::utf8, 128},
    {ECPKI_ATTR_O, "O", der::oid::organization_name, kUtf8String, Kind::utf8, 64},
    {ECPKI_ATTR_OU, "OU", der::oid::organizational_unit_name, kUtf8String, Kind::utf8, 64},
    {ECPKI_ATTR_CN, "CN", der::oid::common_name, kUtf8String, Kind::utf8, 64},
    {ECPKI_ATTR_DC, "DC", der::oid::domain_component, kIa5String, Kind::ia5, 63},
    {ECPKI_ATTR_SERIAL_NUMBER, "serialNumber", attr_oid::serial_number, kPrintableString, Kind::printable, 64},
    {ECPKI_ATTR_EMAIL, "emailAddress", attr_oid::email_address, kIa5String, Kind::email, 255},
    {ECPKI_ATTR_TITLE, "title", attr_oid::title, kUtf8String, Kind::utf8, 64},
    {ECPKI_ATTR_SURNAME, "SN", attr_oid::surname, kUtf8String, Kind::utf8, 32768},
    {ECPKI_ATTR_GIVEN_NAME, "GN", attr_oid::given_name, kUtf8String, Kind::utf8, 32768},
    {ECPKI_ATTR_STREET, "street", attr_oid::street, kUtf8String, Kind::utf8, 128},
    {ECPKI_ATTR_POSTAL_CODE, "postalCode", attr_oid::postal_code, kUtf8String, Kind::utf8, 40},
    {ECPKI_ATTR_UID, "UID", attr_oid::user_id, kUtf8String, Kind::utf8, 256},
    {ECPKI_ATTR_BUSINESS_CATEGORY, "businessCategory", attr_oid::business_category, kUtf8String, Kind::utf8, 128},
    {ECPKI_ATTR_ORGANIZATION_IDENTIFIER, "organizationIdentifier", attr_oid::organization_identifier, kUtf8String,
     Kind::utf8, 128},
    {ECPKI_ATTR_JURISDICTION_C, "jurisdictionC", attr_oid::jurisdiction_country, kPrintableString, Kind::country, 2},
    {ECPKI_ATTR_JURISDICTION_ST, "jurisdictionST", attr_oid::jurisdiction_state, kUtf8String, Kind::utf8, 128},
    {ECPKI_ATTR_JURISDICTION_L, "jurisdictionL", attr_oid::jurisdiction_locality, kUtf8String, Kind::utf8, 128},
};

// Null means the type has no row; the text parser then accepts its value in the '#' hex form
// alone.
inline const Attribute* attribute_by_oid(std::span<const uint8_t> oid) {
    for (const Attribute& a : kAttributes)
        if (a.oid.size() == oid.size() && memcmp(a.oid.data(), oid.data(), oid.size()) == 0) return &a;
    return nullptr;
}

}  // namespace ecpki::ext
