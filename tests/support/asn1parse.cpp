// SPDX-License-Identifier: Apache-2.0
// Reading `openssl asn1parse` output.
#include "asn1parse.h"

#include <openssl/objects.h>

#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ecpki::test {

// Turns the text that the openssl tool prints for a DER file into records, and gives tests the tag
// and content octets to compare with the types and names in those records. asn1parse captures the
// tool's output, matches it line by line and returns the items in printed order, with nesting
// shown only by depth; it throws when the tool fails. asn1_tag and oid_content work from a name
// alone and share no state with it.
std::vector<Asn1Item> asn1parse(const std::string& der_path) {
    std::string out;
    if (run(openssl() + " asn1parse -inform DER -in '" + der_path + "'", &out) != 0)
        throw std::runtime_error("openssl asn1parse failed on " + der_path);
    // "   13:d=2  hl=2 l=   9 prim: INTEGER           :C1020304050607AA"
    static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*(.*?)\s*(?::(.*))?$)");
    std::vector<Asn1Item> items;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        // A line that does not fit the pattern is skipped, not reported, so a change in the tool's
        // layout would show up as missing items.
        if (!std::regex_match(text, m, line)) continue;
        Asn1Item item;
        item.offset = std::stoul(m[1]);
        item.depth = std::stoi(m[2]);
        item.header = std::stoul(m[3]);
        item.length = std::stoul(m[4]);
        item.constructed = m[5] == "cons";
        item.type = m[6];
        item.value = m[7];
        // A hex dump carries its label before the colon.
        if (item.type.rfind("OCTET STRING", 0) == 0) item.type = "OCTET STRING";
        items.push_back(item);
    }
    return items;
}

uint8_t asn1_tag(const std::string& type) {
    static const std::map<std::string, uint8_t> tags = {
        {"BOOLEAN", 0x01},         {"INTEGER", 0x02},   {"BIT STRING", 0x03}, {"OCTET STRING", 0x04},
        {"NULL", 0x05},            {"OBJECT", 0x06},    {"UTF8STRING", 0x0C}, {"PRINTABLESTRING", 0x13},
        {"T61STRING", 0x14},       {"IA5STRING", 0x16}, {"UTCTIME", 0x17},    {"GENERALIZEDTIME", 0x18},
        {"BMPSTRING", 0x1E},
    };
    auto it = tags.find(type);
    return it == tags.end() ? 0 : it->second;
}

Bytes oid_content(const std::string& name) {
    // With 0 as the second argument OpenSSL accepts names as well as dotted numbers; 1 would limit
    // it to the dotted form.
    ASN1_OBJECT* obj = OBJ_txt2obj(name.c_str(), 0);
    if (obj == nullptr) throw std::runtime_error("OpenSSL does not know the object " + name);
    Bytes b(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
    ASN1_OBJECT_free(obj);
    return b;
}

}  // namespace ecpki::test
