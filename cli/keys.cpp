// SPDX-License-Identifier: Apache-2.0
// Keys and certificates from files (PEM or DER), and the `key` commands:
// a key pair made on the crypto device, and its public key.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "ecpki.h"
#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

namespace {

// A reader's failure as the message about `path`; `kind` is what was looked
// for, with its article ("a certificate").
[[noreturn]] void read_failure(const std::string& path, int result, const std::string& kind) {
    // Drops the article, so "an EC private key" becomes "EC private key". With no space in kind,
    // find gives npos, npos + 1 wraps to 0, and the whole text is kept.
    const std::string bare = kind.substr(kind.find(' ') + 1);
    // The cases have no break: each one ends in fail, which does not come back, and the
    // [[noreturn]] above rests on that.
    switch (result) {
        case ECPKI_E_PEM_NO_BLOCK:
            fail(path + ": not " + kind + " (neither PEM nor DER of one)");
        case ECPKI_E_PEM_OTHER_KIND:
            fail(path + ": holds no " + bare);
        case ECPKI_E_PEM_BAD_DER:
            fail(path + ": damaged: not a well-formed " + bare);
        case ECPKI_E_PEM_ENCRYPTED:
            fail(path + ": the key is encrypted; give its password with --key-pass SRC");
        case ECPKI_E_PEM_NO_PUBLIC_KEY:
            fail(path + ": the private key does not carry its public key; ecpki takes keys that do");
        default:
            fail(path + ": damaged: " + ecpki_result_text(result));
    }
}

// A key the readers name but do not take (another algorithm or curve):
// "an RSA key; ecpki signs with SM2 or ECC-192 keys". Empty when the
// result is not one of those.
std::string other_key_text(int result, const ecpki_key_info& k, const char* what) {
    // Only these three results make it worth describing k; for the rest the empty text sends the
    // caller on to read_failure.
    if (result != ECPKI_E_PEM_NOT_EC_KEY && result != ECPKI_E_PEM_OTHER_CURVE && result != ECPKI_E_PEM_EXPLICIT_CURVE)
        return "";
    std::string kind;
    // Explicit parameters are tested before the curve name, since such a key is to be described by
    // its form. In the next branch a key without a curve name falls back on k.name less its first
    // three characters, so that name must have at least three.
    if (k.algorithm == ECPKI_KEY_ALG_EC && k.explicit_curve)
        kind = std::string("an EC ") + what + " with explicit curve parameters";
    else if (k.algorithm == ECPKI_KEY_ALG_EC)
        kind = std::string("an EC ") + what + " on another curve (" +
               (k.curve != nullptr ? std::string(k.curve) : std::string(k.name).substr(3)) + ")";
    else {
        const std::string name = k.name;
        // The letters are those whose spoken names start with a vowel sound, since algorithm names
        // are read letter by letter: "RSA" gives "an RSA key", "DSA" gives "a DSA key".
        const bool vowel_sound = !name.empty() && std::string_view("AEFHILMNORSX").find(name[0]) != std::string_view::npos;
        kind = std::string(vowel_sound ? "an " : "a ") + name + " " + what;
    }
    // The string_view makes this a comparison of characters; comparing the bare pointers would
    // not. "key" gets the wording about signing, and another value of what, such as "public key",
    // the wording about certifying.
    return printable(kind) + (std::string_view(what) == "key" ? "; ecpki signs with SM2 or ECC-192 keys"
                                                             : "; ecpki certifies SM2 or ECC-192 keys");
}

// Returns only when the result is not about a foreign key. Callers therefore call it first and
// read_failure right after, which words the remaining results.
void name_other_key(const std::string& path, int result, const ecpki_key_info& k, const char* what) {
    const std::string text = other_key_text(result, k, what);
    if (!text.empty()) fail(path + ": " + text);
}

// Anything but 1 becomes sm2, a negative value too, which is why private_key_from_der turns
// negative values away before it asks.
Curve core_curve(const ecpki_key_info& info) { return info.core_curve == 1 ? Curve::ecc192 : Curve::sm2; }

}  // namespace

const char* curve_name(Curve c) { return c == Curve::sm2 ? "sm2" : "ecc192"; }

// Returns false on a failed step and assigns to out only after the last check, so a refused key
// leaves out as it was.
bool private_key_from_der(std::span<const uint8_t> der, PrivateKey& out) {
    // The library names the key's curve; the core's getters take it apart.
    ecpki_key_info info{};
    // Receives the key as the reader writes it out, but only the reader's verdict and info are
    // used afterwards. It is a Secret because private key bytes land in it.
    Secret check(der.size());
    size_t check_len = 0;
    const int read = ecpki_read_ec_key(der.data(), der.size(), nullptr, check.data(), check.size(), &check_len, &info);
    if (read != ECPKI_OK || info.core_curve < 0) return false;
    const Curve curve = core_curve(info);
    X509PrivateKeyFields fields;
    if (Unpack_X509_PrivateKey(der.data(), static_cast<int32_t>(der.size()), fields) != 1) return false;
    // Has room for the longest form accepted below: two prefix bytes and two 32-byte coordinates,
    // 66 bytes.
    uint8_t point[80];
    uint32_t point_len = 0, d_len = 0;
    Secret d(32);
    // The public part is fetched only if the private part came out; ok needs both.
    const bool ok = Get_X509_PK_PrivateKey(fields, d.data(), &d_len) == 1 &&
                    Get_X509_PK_PublicKey(fields, point, &point_len) == 1;
    // Released before the checks, so that the refusal below and the normal way out both pass
    // through it.
    End_X509_PrivateKey(fields);
    const size_t w = width(curve);
    // The point must come as a BIT STRING's contents: 00 for no unused bits, 04 for an
    // uncompressed point, then X and Y. With a width of 32 that is 2 + 64 = 66 bytes, with 24 it
    // is 2 + 48 = 50. The lengths are tested before point[0] and point[1] are looked at.
    if (!ok || d_len != w || point_len != 2 + 2 * w || point[0] != 0x00 || point[1] != 0x04) return false;
    // The buffer was sized for the wider curve; an ECC-192 number fills only 24 of its 32 bytes.
    d.resize(w);
    out.curve = curve;
    out.d = std::move(d);
    // Skips the 00 04 prefix, so pub holds bare X and Y, 64 or 48 bytes.
    out.pub.assign(point + 2, point + 2 + 2 * w);
    // The encoding is copied whole, so out does not depend on the caller's buffer living on.
    out.der = Secret(der.size());
    memcpy(out.der.data(), der.data(), der.size());
    return true;
}

// Works on raw in place. On return it holds either the bytes it came with or, for an encrypted
// key, the decrypted one; a bad or missing password ends in fail. Callers run it before any
// reader, so that the readers meet plain keys.
void open_key(const std::string& path, const KeyPass& pass, Secret& raw) {
    ecpki_key_protection protection;
    const int r = ecpki_key_protection_info(raw.data(), raw.size(), &protection);
    // No key block, or one the readers refuse: theirs to say.
    if (r == ECPKI_OK && protection.scheme == ECPKI_KEY_PLAIN) return;
    if (r != ECPKI_OK && r != ECPKI_E_KEY_UNSUPPORTED && r != ECPKI_E_KEY_WORK && r != ECPKI_E_KEY_DAMAGED) return;
    // Only the three results about an encrypted key that cannot be opened get here. Failing now
    // comes before the password is read, so none is asked for in vain.
    if (r != ECPKI_OK) fail(path + ": " + ecpki_result_text(r) + (protection.name[0] != 0 ? std::string(" (") +
                                                                   printable(protection.name) + ")" : ""));
    // A password already known wins over a source. An empty option means the calling command has
    // no password option to point to, so the message names the decrypt command instead.
    if (pass.src.empty() && pass.known == nullptr)
        fail(path + ": the key is encrypted (" + printable(protection.name) + "); " +
             (pass.option.empty() ? std::string("decrypt it with ecpki key decrypt first")
                                  : "give its password with " + pass.option + " SRC"));
    SecretText read;
    if (pass.known == nullptr) read = read_password(pass.src, pass.option);
    // Binds to the caller's password or to the one just read, without copying either; read stands
    // outside the if so that it lives as long as this reference.
    const SecretText& password = pass.known != nullptr ? *pass.known : read;
    // A separate buffer, because raw is still the input of the decryption; it replaces raw only
    // once that has succeeded.
    Secret plain(ECPKI_PEM_MAX_DER);
    size_t len = 0;
    const int d =
        ecpki_decrypt_private_key(raw.data(), raw.size(), password.c_str(), plain.data(), plain.size(), &len, nullptr);
    if (d == ECPKI_E_KEY_PASSWORD) fail(path + ": wrong password");
    if (d != ECPKI_OK) fail(path + ": " + ecpki_result_text(d));
    // Cut to the bytes written, or the readers would be handed the unused rest of the buffer as
    // part of the key.
    plain.resize(len);
    raw = std::move(plain);
}

// Encrypts in two calls, the first to learn the size and the second to fill the buffer, then wraps
// the result as PEM. An iterations value of 0 leaves the count to the library.
SecretText encrypted_key_pem(std::span<const uint8_t> der, const SecretText& password, uint32_t iterations) {
    size_t len = 0;
    // With no buffer the call is expected to answer ECPKI_E_ROOM and put the needed size in len.
    int r = ecpki_encrypt_private_key(der.data(), der.size(), password.c_str(), iterations, nullptr, 0, &len);
    Bytes out(len);
    // Any other result of the first call skips the second and is reported by the checks below.
    if (r == ECPKI_E_ROOM)
        r = ecpki_encrypt_private_key(der.data(), der.size(), password.c_str(), iterations, out.data(), out.size(),
                                      &len);
    // For a count of 0 the message shows the default number, since "0 iterations" would tell the
    // user nothing.
    if (r == ECPKI_E_KEY_WORK)
        fail("cannot encrypt the key with " +
             std::to_string(iterations != 0 ? iterations : ECPKI_KEY_DEFAULT_ITERATIONS) +
             " iterations: this library reads counts up to " + std::to_string(ecpki_max_iterations()) +
             "; give a smaller count");
    if (r != ECPKI_OK) fail(std::string("cannot encrypt the key: ") + ecpki_result_text(r));
    // Encrypted, the text is no secret; it is kept as one all the same.
    return pem_armour_secret("ENCRYPTED PRIVATE KEY", out);
}

// Turns the option's text into a count. An absent option gives 0, the library's default, while a
// typed "0" is refused, so the two cannot be confused.
uint32_t parse_iterations(const std::string& text, const std::string& option) {
    if (text.empty()) return 0;
    uint64_t v = 0;
    for (const char c : text) {
        // The size test comes before the multiplication: v is at most 4294967295 there, so v * 10
        // + 9 stays far inside 64 bits. "99999999999" is refused at its eleventh digit, when v is
        // already 9999999999; a ten-digit number leaves the loop and meets the cap below.
        if (c < '0' || c > '9' || v > 0xFFFFFFFFu)
            usage(option + ": expected a count from 1 to " + std::to_string(ecpki_max_iterations()));
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // The library's own cap, not this header's default: the build may set it.
    if (v == 0 || v > ecpki_max_iterations())
        usage(option + ": expected a count from 1 to " + std::to_string(ecpki_max_iterations()));
    return static_cast<uint32_t>(v);
}

namespace {

// The core's key from a key file's plain bytes.
PrivateKey private_key_of(const std::string& path, const Secret& raw) {
    // The reader turns PEM or DER into the EC key's own DER here, which private_key_from_der then
    // takes apart.
    Secret key(ECPKI_PEM_MAX_KEY_DER);
    size_t key_len = 0;
    ecpki_key_info info{};
    const int r = ecpki_read_ec_key(raw.data(), raw.size(), nullptr, key.data(), key.size(), &key_len, &info);
    if (r != ECPKI_OK) {
        // Must come before read_failure, which never returns and would report a key on another
        // curve as merely damaged.
        name_other_key(path, r, info, "key");
        read_failure(path, r, "an EC private key");
    }
    // private_key_from_der keeps its whole input as out.der, so unused buffer bytes must not go
    // along.
    key.resize(key_len);
    PrivateKey out;
    if (!private_key_from_der(key.span(), out)) fail(path + ": damaged: the EC private key does not unpack");
    return out;
}

}  // namespace

PrivateKey load_private_key(const std::string& path, const KeyPass& pass) {
    Secret raw;
    read_file_secret(path, raw);
    // Has to stand between the two steps: private_key_of has no password to work with and takes
    // only plain keys.
    open_key(path, pass, raw);
    return private_key_of(path, raw);
}

PublicKey load_public_key(const std::string& path) {
    // A private key given in its place is read here too.
    Secret raw;
    read_file_secret(path, raw);
    // Holds X and Y of the wider curve, 2 * 32 bytes; len tells how much of it was filled.
    uint8_t pub[64];
    size_t len = 0;
    ecpki_key_info info{};
    // No password is applied on this path, unlike in load_private_key, so an encrypted private key
    // is not opened here.
    const int r = ecpki_read_public_key(raw.data(), raw.size(), nullptr, pub, sizeof pub, &len, &info);
    if (r != ECPKI_OK) {
        name_other_key(path, r, info, "public key");
        read_failure(path, r, "a public key");
    }
    PublicKey out;
    out.curve = core_curve(info);
    out.pub.assign(pub, pub + len);
    return out;
}

namespace {

// Collects the file's certificates in their order. A failure on the first one ends in fail, so the
// list returned is never empty, and load_one_certificate relies on that. core_profile chooses the
// test: the core's own reader, or just a successful parse.
std::vector<Bytes> certificates_of(const std::string& path, bool core_profile) {
    // The file may hold the key beside its certificate, as the core writes them.
    Secret raw;
    read_file_secret(path, raw);
    std::vector<Bytes> certs;
    // Kept across the rounds: the reader gets its address and goes on from there to the next
    // block.
    size_t offset = 0;
    for (;;) {
        // A new buffer each round, since the last one was moved into certs.
        Bytes der(ECPKI_PEM_MAX_DER);
        size_t len = 0;
        const int r = ecpki_read_cert(raw.data(), raw.size(), &offset, der.data(), der.size(), &len);
        // A certificate followed by its key (as the core writes both into
        // one PEM file) is a file of certificates.
        if (!certs.empty() && (r == ECPKI_E_PEM_NO_BLOCK || r == ECPKI_E_PEM_OTHER_KIND)) break;
        // Applies to later blocks too: a damaged second certificate fails the whole file rather
        // than being dropped.
        if (r != ECPKI_OK) read_failure(path, r, "a certificate");
        der.resize(len);
        if (core_profile && !core_reads_certificate(der))
            fail(path + ": not a certificate this library reads (X.509 v3 of its profile)");
        // Filled only to see whether the certificate parses; nothing is read from it.
        ecpki_cert view;
        if (!core_profile && ecpki_cert_parse(der.data(), der.size(), &view) != ECPKI_OK)
            fail(path + ": not a certificate");
        certs.push_back(std::move(der));
    }
    return certs;
}

}  // namespace

bool core_reads_certificate(const Bytes& cert) {
    X509Fields fields;
    const bool ok = UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), fields) == 1;
    // Called whether or not the unpacking worked, so ok is saved first.
    End_X509(fields);
    return ok;
}

std::vector<Bytes> load_certificates(const std::string& path) { return certificates_of(path, true); }

std::vector<Bytes> load_any_certificates(const std::string& path) { return certificates_of(path, false); }

// Returns one of two shapes: with device set, key is filled; otherwise any holds the PKCS#8 and
// its description. Callers must look at device before using either.
PackKey load_pack_key(const std::string& path, const KeyPass& pass) {
    PackKey out;
    Secret raw;
    read_file_secret(path, raw);
    // From here on raw is plain, which is why the call below passes no password.
    open_key(path, pass, raw);
    {
        // The block ends this copy of the key before private_key_of makes its own.
        Secret der(ECPKI_PEM_MAX_DER);
        size_t len = 0;
        ecpki_key_info info{};
        // A plain key of any form (PKCS#8, RFC 5915, PKCS#1), DER or PEM,
        // comes back as PKCS#8.
        const int r =
            ecpki_decrypt_private_key(raw.data(), raw.size(), nullptr, der.data(), der.size(), &len, &info);
        // Keys on the device's curves go the way of every key the tool
        // signs with: checked against the device.
        if (r == ECPKI_OK && info.core_curve < 0) {
            der.resize(len);
            out.any.pkcs8 = std::move(der);
            describe_other_key(info, out.any);
            return out;
        }
    }
    out.device = true;
    out.key = private_key_of(path, raw);
    return out;
}

void describe_other_key(const ecpki_key_info& info, OtherKey& k) {
    k.algorithm = info.algorithm_name != nullptr ? info.algorithm_name : info.name;
    // A null curve becomes an empty string, which key_description takes as "no curve" and leaves
    // out.
    k.curve = info.curve != nullptr ? info.curve : "";
    k.bits = info.bits;
}

// Leaves out the parts that are unknown: "RSA", no curve and 2048 bits give "RSA (2048 bit)";
// "EC", "P-256" and 256 bits give "EC P-256 (256 bit)".
std::string key_description(const OtherKey& k) {
    std::string s = k.algorithm;
    if (!k.curve.empty()) s += " " + k.curve;
    if (k.bits != 0) s += " (" + std::to_string(k.bits) + " bit)";
    return s;
}

Bytes load_one_certificate(const std::string& path, const std::string& instead) {
    std::vector<Bytes> certs = load_certificates(path);
    // instead is the advice that closes the message, so each caller can say what to give in place
    // of this file.
    if (certs.size() > 1)
        fail(path + ": holds " + std::to_string(certs.size()) + " certificates where one is expected; " + instead);
    // There is a first element, since an empty file has already failed in load_certificates.
    return std::move(certs.front());
}

Bytes load_certificate(const std::string& path) {
    return load_one_certificate(path, "give a file with that certificate alone");
}

Bytes public_key_info(Curve curve, std::span<const uint8_t> pub) {
    auto encode = curve == Curve::sm2 ? Set_Pubkey_X509 : Set_Pubkey_192_X509;
    // With a null output the encoder only returns the size needed; zero or less means it refused
    // the key.
    const int32_t need = encode(pub.data(), static_cast<uint32_t>(pub.size()), nullptr);
    if (need <= 0) fail("cannot encode the public key");
    Bytes out(static_cast<size_t>(need));
    // The encoder takes the address of a pointer and may move it, so it gets this copy and out
    // keeps its own start.
    unsigned char* at = out.data();
    encode(pub.data(), static_cast<uint32_t>(pub.size()), &at);
    return out;
}

// False stands both for a certificate that does not parse and for a key the library does not take;
// out is unchanged in either case.
bool certificate_public_key(std::span<const uint8_t> cert, PublicKey& out) {
    ecpki_cert view;
    if (ecpki_cert_parse(cert.data(), cert.size(), &view) != ECPKI_OK) return false;
    uint8_t pub[64];
    size_t len = 0;
    ecpki_key_info info{};
    // The certificate's key field goes through the same reader as a public key file, so both
    // accept the same keys.
    if (ecpki_read_public_key(view.spki.data, view.spki.len, nullptr, pub, sizeof pub, &len, &info) != ECPKI_OK)
        return false;
    out.curve = core_curve(info);
    out.pub.assign(pub, pub + len);
    return true;
}

namespace {

struct KeyNewArgs {
    std::string curve = "sm2", out, pass, iter;
    bool force = false;
};

// The key file's text: encrypted under the password of `pass_src` when one
// is given, else the plain form `label` names.
SecretText key_file_text(const char* label, std::span<const uint8_t> der, const std::string& pass_src,
                         const std::string& iter) {
    // Without a password source iter is not even parsed.
    if (pass_src.empty()) return pem_armour_secret(label, der);
    // The count is parsed before the password is read, so a mistyped count is told before anyone
    // has to enter a password.
    const uint32_t iterations = parse_iterations(iter, "--iter");
    const SecretText password = read_password(pass_src, "--pass");
    if (password.empty()) fail("--pass: the password is empty");
    return encrypted_key_pem(der, password, iterations);
}

void key_new(const KeyNewArgs& a) {
    if (a.curve != "sm2" && a.curve != "ecc192") usage("--curve: expected sm2 or ecc192, not '" + a.curve + "'");
    // Tested before the device is put to work, so no key pair is made only to be thrown away. The
    // flag goes to write_text_atomic as well, for the moment of writing.
    if (!a.force && file_exists(a.out)) fail(a.out + ": exists; a key file is not replaced without --force");
    const Curve curve = a.curve == "sm2" ? Curve::sm2 : Curve::ecc192;
    const size_t w = width(curve);
    // Private number and public point together: w + 2 * w bytes, 96 for SM2 and 72 for ECC-192.
    Secret pair(3 * w);
    const int made = curve == Curve::sm2 ? create_sm2key_bin(pair.data()) : create_ecc192key_bin(pair.data());
    // The create functions return the number of bytes made; any other count than 3 * w is taken as
    // a failure.
    if (made != static_cast<int>(3 * w)) fail("the crypto device did not make a key pair");
    Secret der(128);
    uint32_t der_len = 0;
    if (ZEL_Create_PK_X509(pair.data(), static_cast<uint32_t>(pair.size()), selector(curve), der.data(), &der_len) !=
        1)
        fail("cannot encode the EC private key");
    // Cut to the length the encoder reported, as the whole buffer goes into the file.
    der.resize(der_len);
    write_text_atomic(a.out, key_file_text("EC PRIVATE KEY", der.span(), a.pass, a.iter).view(), kPrivateMode,
                      a.force);
}

struct KeyPubArgs {
    std::string in, out, key_pass;
    bool force = false;
};

void key_pub(const KeyPubArgs& a) {
    refuse_existing(a.out, a.force);
    // Comes after the check for an existing output file, so a refusal costs no password entry.
    const PrivateKey key = load_private_key(a.in, {a.key_pass});
    write_text_atomic(a.out, pem_armour("PUBLIC KEY", public_key_info(key.curve, key.pub)), kPublicMode, a.force);
}

// key encrypt / decrypt: a key of any algorithm, its PKCS#8 in memory only.
struct KeyConvertArgs {
    std::string in, out, key_pass, pass, iter;
    bool force = false;
};

// Both directions open the key and bring it to PKCS#8 first; they differ only in how it is
// written. Encrypting an already encrypted key thus puts it under the new password.
void key_convert(const KeyConvertArgs& a, bool encrypt) {
    refuse_existing(a.out, a.force);
    Secret raw;
    read_file_secret(a.in, raw);
    open_key(a.in, {a.key_pass}, raw);
    Secret pkcs8(ECPKI_PEM_MAX_DER);
    size_t len = 0;
    // Used here just to change the form: the key is already plain, so there is no password. Info
    // is not asked for, since the algorithm makes no difference.
    const int r = ecpki_decrypt_private_key(raw.data(), raw.size(), nullptr, pkcs8.data(), pkcs8.size(), &len, nullptr);
    if (r != ECPKI_OK) read_failure(a.in, r, "a private key");
    pkcs8.resize(len);
    // For decryption the empty source makes key_file_text write the plain "PRIVATE KEY" form; the
    // label is used for that form only.
    write_text_atomic(a.out, key_file_text("PRIVATE KEY", pkcs8.span(), encrypt ? a.pass : std::string(), a.iter).view(),
                      kPrivateMode, a.force);
}

}  // namespace

// Only registers the commands. The callbacks run later, inside app.parse, where main catches what
// usage and fail throw.
void add_key_commands(CLI::App& app) {
    CLI::App* key = app.add_subcommand("key", "Make an EC key pair on the crypto device, write its public key, or "
                                              "encrypt or decrypt a key file");
    // main's check_command_line reads this minimum to decide whether another command word must
    // follow.
    key->require_subcommand(1);

    // The options keep references to these fields and are filled after this function has returned.
    // The callback's copy of the shared_ptr keeps them alive until then; a local struct would be
    // gone.
    auto n = std::make_shared<KeyNewArgs>();
    CLI::App* make = key->add_subcommand("new", "Make a key pair on the crypto device and write it as an "
                                                "\"EC PRIVATE KEY\" PEM file (mode 0600), or with --pass as an "
                                                "\"ENCRYPTED PRIVATE KEY\"");
    make->add_option("--curve", n->curve, "sm2 or ecc192")->capture_default_str();
    make->add_option("--out", n->out, "The key file to write")->required();
    make->add_option("--pass", n->pass, "Encrypt the key under this password (pass:TEXT, env:VAR, file:PATH or "
                                        "stdin): an \"ENCRYPTED PRIVATE KEY\" (PBES2, PBKDF2-HMAC-SHA256, AES-256-CBC)");
    // The number here is help text only; without the option the count is 0 and the library picks
    // it.
    make->add_option("--iter", n->iter, "With --pass: PBKDF2 iterations (default 600000)");
    make->add_flag("--force", n->force, "Replace an existing file");
    make->callback([n] { key_new(*n); });

    auto p = std::make_shared<KeyPubArgs>();
    CLI::App* pub = key->add_subcommand("pub", "Write the public key of a private key as a \"PUBLIC KEY\" PEM file");
    pub->add_option("--in", p->in, "The private key (PEM or DER)")->required();
    pub->add_option("--key-pass", p->key_pass, "Password source of an encrypted key");
    pub->add_option("--out", p->out, "The public key file to write")->required();
    pub->add_flag("--force", p->force, "Replace an existing file");
    pub->callback([p] { key_pub(*p); });

    auto e = std::make_shared<KeyConvertArgs>();
    CLI::App* enc = key->add_subcommand("encrypt", "Write a private key (any algorithm) as an \"ENCRYPTED PRIVATE "
                                                   "KEY\" PEM file (PBES2, PBKDF2-HMAC-SHA256, AES-256-CBC; mode 0600)");
    enc->add_option("--in", e->in, "The private key (PEM or DER, plain or encrypted)")->required();
    enc->add_option("--key-pass", e->key_pass, "Password source of --in when it is encrypted");
    enc->add_option("--pass", e->pass, "Password source of the key written")->required();
    enc->add_option("--iter", e->iter, "PBKDF2 iterations (default 600000)");
    enc->add_option("--out", e->out, "The key file to write")->required();
    enc->add_flag("--force", e->force, "Replace an existing file");
    enc->callback([e] { key_convert(*e, true); });

    // pass and iter have no options here and stay empty.
    auto d = std::make_shared<KeyConvertArgs>();
    CLI::App* dec = key->add_subcommand("decrypt", "Write an encrypted private key as a plain \"PRIVATE KEY\" "
                                                   "(PKCS#8) PEM file (mode 0600)");
    dec->add_option("--in", d->in, "The encrypted private key (PEM or DER)")->required();
    // Required here, though optional for encrypt. If the key turns out to be plain, open_key
    // returns before reading this source.
    dec->add_option("--key-pass", d->key_pass, "Its password source")->required();
    dec->add_option("--out", d->out, "The key file to write")->required();
    dec->add_flag("--force", d->force, "Replace an existing file");
    dec->callback([d] { key_convert(*d, false); });
}

}  // namespace ecpki::cli
