// SPDX-License-Identifier: Apache-2.0
// What the commands of the ecpki tool share: failures with their exit
// status, files read and written whole, PEM armour, keys and certificates
// loaded from PEM or DER, password sources and the certificate builder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ecpki_ext.h"

namespace CLI {
class App;
}

namespace ecpki::cli {

using Bytes = std::vector<uint8_t>;

// Exit statuses: 1 an operation or a check failed, 2 the command line is wrong.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// What a command throws to stop: the one-line message goes to standard
// error as "ecpki: <message>", and the process exits with `status`.
struct Failure : std::runtime_error {
    Failure(int status_, const std::string& message) : std::runtime_error(message), status(status_) {}
    int status;
};
[[noreturn]] void fail(const std::string& message);   // status 1
[[noreturn]] void usage(const std::string& message);  // status 2

// Bytes that are wiped when they go out of scope: private scalars, keys,
// passwords.
class Secret {
public:
    Secret() = default;
    explicit Secret(size_t n) : bytes_(n) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }
    void wipe();
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    void resize(size_t n);
    std::span<const uint8_t> span() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};
void wipe_memory(void* p, size_t n);

// Text that is wiped when it goes out of scope: passwords and the PEM text
// of keys. Made at its size; text appended past the room reserved moves to
// a larger area and the old one is wiped, so no copy is ever left behind.
// It converts to no std::string: a copy would outlive the wipe.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(size_t n) : text_(n, '\0') {}  // n zero bytes, to be filled through data()
    SecretText(const char* text, size_t n) : text_(text, n) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { wipe(); }
    // Wipes every byte it holds or held and leaves it empty.
    void wipe();
    void reserve(size_t n);
    void append(std::string_view more);
    // Keeps the first n bytes (n at most size()); the others are wiped.
    void truncate(size_t n);
    char* data() { return text_.data(); }
    const char* c_str() const { return text_.c_str(); }
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    std::string_view view() const { return text_; }

private:
    std::string text_;
};
// Runs a companion-library writer twice: for the size, then for the bytes.
// Its result; `out` holds the bytes on ECPKI_OK.
template <class F>
int produce(Bytes& out, F f) {
    size_t need = 0;
    int r = f(nullptr, 0, &need);
    if (r != ECPKI_E_ROOM && r != ECPKI_OK) return r;
    out.resize(need);
    size_t len = 0;
    r = f(out.data(), out.size(), &len);
    if (r == ECPKI_OK) out.resize(len);
    return r;
}

// ---- Text ---------------------------------------------------------------------

// `text` as it may reach a terminal: control characters (C0, DEL, and C1
// as UTF-8 or as raw bytes) and bytes that are not UTF-8 become \xNN or
// \u00NN; everything else, other scripts included, is kept. Every text
// that comes from a file, a certificate or the command line goes through
// it before it is printed.
std::string printable(std::string_view text);
// A DER Name as RFC 4514 text ("CN=device,O=Example,C=CN").
std::string name_text(std::span<const uint8_t> name);
// A JSON dump with DEL and the C1 controls escaped as well, for a terminal.
std::string json_for_terminal(const std::string& json);

// ---- Files ------------------------------------------------------------------

// The whole file; "PATH: cannot read: <reason>" otherwise. Files above 1 MiB
// are refused: nothing this tool reads is that large.
Bytes read_file(const std::string& path);
// The same with another bound, for the larger files (revocation lists).
Bytes read_file(const std::string& path, size_t limit);
inline constexpr size_t kCrlFileLimit = size_t{96} << 20;  // a PEM list of the library's largest DER
// Files are read up to 1 MiB unless a larger limit is given.
inline constexpr size_t kMaxInput = size_t{1} << 20;
void read_file_secret(const std::string& path, Secret& out, size_t limit = kMaxInput);

// Replaces (or creates) the file at path with exactly `content`, or leaves
// it as it was: the bytes go to a temporary file beside it, which is synced,
// given its mode and renamed into place only when complete. Key files get
// kPrivateMode whatever the umask; others kPublicMode less the umask.
inline constexpr mode_t kPrivateMode = 0600;
inline constexpr mode_t kPublicMode = 0644;
// With `replace` false an existing file (or one that appears meanwhile) is
// never replaced: "PATH: exists; give --force to replace it".
void write_file_atomic(const std::string& path, std::span<const uint8_t> content, mode_t mode, bool replace = true);
inline void write_text_atomic(const std::string& path, std::string_view text, mode_t mode, bool replace = true) {
    write_file_atomic(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                      mode, replace);
}
bool file_exists(const std::string& path);
// Fails with "PATH: exists; give --force to replace it" unless `force` or
// nothing is there: a command checks its targets before it does its work.
void refuse_existing(const std::string& path, bool force);
// Creates the directory (and its parents) when missing.
void make_directory(const std::string& path);
std::string join_path(const std::string& dir, const std::string& name);

// ---- PEM --------------------------------------------------------------------

// "-----BEGIN label-----", Base64 in lines of 64, "-----END label-----",
// made at its final size. The _secret form is for keys.
std::string pem_armour(std::string_view label, std::span<const uint8_t> der);
SecretText pem_armour_secret(std::string_view label, std::span<const uint8_t> der);

// ---- Keys and certificates ---------------------------------------------------

enum class Curve { sm2 = 0, ecc192 = 1 };
inline int selector(Curve c) { return static_cast<int>(c); }
inline size_t width(Curve c) { return c == Curve::sm2 ? 32 : 24; }
const char* curve_name(Curve c);  // "sm2", "ecc192"

struct PrivateKey {
    Curve curve = Curve::sm2;
    Secret der;  // the core's EC private key (121 or 98 bytes)
    Secret d;    // the private scalar, at the curve's width
    Bytes pub;   // X || Y
};
struct PublicKey {
    Curve curve = Curve::sm2;
    Bytes pub;  // X || Y
};

// Where the password of an encrypted key file comes from: the SRC its
// option was given (empty: none), the option's name for messages, or a
// password already read (one for many files, as a batch has).
struct KeyPass {
    std::string src;
    std::string option = "--key-pass";
    const SecretText* known = nullptr;
};

// Each loads from PEM or DER and fails with "PATH: <what is wrong>". An
// encrypted key is decrypted in memory with the password `pass` names
// ("PATH: wrong password" when it does not open it); it never touches the
// disk decrypted.
PrivateKey load_private_key(const std::string& path, const KeyPass& pass = {});
// A PrivateKey from the core's EC private key bytes; false when they are not one.
bool private_key_from_der(std::span<const uint8_t> der, PrivateKey& out);
PublicKey load_public_key(const std::string& path);
// The one certificate of the file (DER), read by the core's parser. A file
// with several is refused, naming their count and `instead` (what to give).
Bytes load_one_certificate(const std::string& path, const std::string& instead);
Bytes load_certificate(const std::string& path);  // instead: "a file with that certificate alone"
// Every certificate of the file: a PEM bundle or one DER certificate.
std::vector<Bytes> load_certificates(const std::string& path);
// The same, of any profile the companion library reads (v1 included), for
// the commands that pass certificates on rather than sign with them.
std::vector<Bytes> load_any_certificates(const std::string& path);
// Whether the core's parser reads the certificate (X.509 v3 of its profile).
bool core_reads_certificate(const Bytes& cert);
// A private key of any algorithm, as PKCS#8, and what the library says it is.
struct OtherKey {
    Secret pkcs8;
    std::string algorithm;  // "RSA", "Ed25519", "EC", ...
    std::string curve;      // an EC key's curve; empty else
    uint32_t bits = 0;      // 0 where the algorithm fixes the size
};
// A key to pack: an SM2 or ECC-192 key (device true, in `key`), or a PKCS#8
// "PRIVATE KEY" of any other algorithm or curve (in `any`).
struct PackKey {
    bool device = false;
    PrivateKey key;
    OtherKey any;
};
PackKey load_pack_key(const std::string& path, const KeyPass& pass = {});
// The plain key of a key file's bytes: `raw` itself when the key is not
// encrypted, else replaced by its decrypted PKCS#8 (in memory).
void open_key(const std::string& path, const KeyPass& pass, Secret& raw);
// A plain private key (DER of any key form) as the PEM of its PKCS#8
// EncryptedPrivateKeyInfo: PBES2, PBKDF2-HMAC-SHA256 with `iterations`
// (0: the library's default), AES-256-CBC.
SecretText encrypted_key_pem(std::span<const uint8_t> der, const SecretText& password, uint32_t iterations);
// --iter of the commands that encrypt keys: 0 (the default) or a count.
uint32_t parse_iterations(const std::string& text, const std::string& option);
// "RSA (2048 bit)", "EC P-256 (256 bit)", "Ed25519".
// The algorithm, curve and size of `k` as the library describes the key.
void describe_other_key(const ecpki_key_info& info, OtherKey& k);
std::string key_description(const OtherKey& k);

// The SubjectPublicKeyInfo of a raw public key, as a certificate carries it.
Bytes public_key_info(Curve curve, std::span<const uint8_t> pub);
// The public key and curve of a certificate (the core's profile); false
// when the key is not an SM2 or ECC-192 point.
bool certificate_public_key(std::span<const uint8_t> cert, PublicKey& out);

// ---- Passwords ---------------------------------------------------------------

// Reads a password from SRC: pass:TEXT, env:VAR, file:PATH (first line),
// stdin (first line, at most kMaxPassword bytes). `option` names the option
// in messages. The password itself is never part of a message.
inline constexpr size_t kMaxPassword = 4096;
SecretText read_password(const std::string& src, const std::string& option);
// Takes the text of every pass:TEXT given to a password option (one whose
// name ends in "pass": --pass, --key-pass, ...) out of the command line
// before the argument parser sees it: the word is replaced by a stand-in
// that read_password resolves to the text, which stays where the system
// put it. So the parser's copies of the command line hold no password.
void hide_password_arguments(int argc, char** argv);
void wipe_string(std::string& s);

// ---- Arguments ---------------------------------------------------------------

// A certificate serial number: 1 to 4294967295, decimal or 0x hex.
uint32_t parse_serial(const std::string& text, const std::string& where);
// A whole number from `min` to `max` for `option` ("--days takes a whole
// number of days, got '1y'": `what` is "days"); fails with status 2.
uint32_t parse_whole(const std::string& text, const std::string& option, const std::string& what, uint32_t min,
                     uint32_t max);
// The DER Name of an RFC 4514 text ("CN=device,O=Example,C=CN": the last
// RDN first); `where` names the argument or row in messages.
Bytes parse_subject(const std::string& text, const std::string& where);

// ---- Certificate building ----------------------------------------------------

enum class Profile { server, client, device, ca };
Profile parse_profile(const std::string& text);
// The keyUsage bits (ECPKI_KU_*) a profile gives, and the purposes a
// certificate of it may carry (the first is the one it gets unasked; a CA
// carries none).
unsigned profile_key_usage(Profile p);
std::vector<std::string> profile_purposes(Profile p);

struct ValidityArgs {
    std::string not_before, not_after;
    std::string days;  // empty: not given
};
// The Validity element; fails with status 2 for a bad time or combination.
Bytes make_validity(const ValidityArgs& args);
void add_validity_options(CLI::App& cmd, ValidityArgs& args);

struct AltName {
    int type;           // ECPKI_SAN_*
    std::string value;
};
// "DNS:name", "IP:addr", "URI:uri", "email:addr".
AltName parse_alt_name(const std::string& text, const std::string& where);

// The signer of a certificate: its key, and the issuer certificate (empty
// for a self-signed one).
struct Signer {
    const PrivateKey* key = nullptr;
    Bytes cert;        // DER; empty when self-signed
    Bytes issuer_name; // the issuer's subject Name (the subject for self-signed)
    Bytes id;          // SM2 user ID, as the companion library gives it for the issuer
};
// A Signer over the CA certificate and key; fails when the key is not the
// certificate's.
Signer make_signer(const std::string& ca_path, Bytes ca_cert, const std::string& key_path, const PrivateKey& key);

struct CertRequest {
    uint32_t serial = 0;
    PublicKey subject_key;
    Bytes subject;   // DER Name
    Bytes validity;  // DER Validity
    Profile profile = Profile::device;
    int path_len = -1;  // for a CA
    std::vector<AltName> alt_names;
    // Narrower than the profile's, from a request: 0 and empty give the
    // profile's own key usage and purposes.
    unsigned key_usage = 0;
    std::vector<std::string> purposes;
    std::vector<std::string> crl_urls;  // cRLDistributionPoints, one point per URL
};
// Builds the extensions and signs the certificate; `where` prefixes messages.
Bytes build_certificate(const CertRequest& req, const Signer& signer, const std::string& where);
// The full check of a certificate against its issuer (for a self-signed
// one, itself), times left out; fails with the library's reason.
void check_issued(const Bytes& cert, const Bytes& issuer, const std::string& where);
// Fails (status 1) when the CA certificate has expired or is not yet valid
// at `now`, naming its dates; `where` prefixes the message.
void check_ca_validity_at(const Bytes& ca_cert, time_t now, const std::string& where);
// A one-line warning on standard error when the validity (a DER Validity)
// begins before the CA certificate's or ends after it.
void warn_outside_ca_validity(const Bytes& ca_cert, const Bytes& validity, const std::string& where);
// "2026-12-23T20:59:52Z" for seconds since 1970 (64-bit on every target).
std::string time_text(int64_t t);

// ---- Certificate requests --------------------------------------------------------

// A request read from its file, its proof of possession checked.
struct SignedRequest {
    Bytes der;
    PublicKey key;
    Bytes subject;                   // DER Name (30 00 when empty)
    std::vector<AltName> alt_names;  // its subjectAltName's entries
    std::string unusable_name;       // an entry of a kind certificates here do not carry; empty: none
    unsigned key_usage = 0;          // its keyUsage's bits; 0: none asked
    std::vector<std::string> purposes;  // its extendedKeyUsage's purposes; empty: none asked
    bool asks_ca = false;            // basicConstraints cA TRUE
    std::vector<std::string> other_extensions;  // what else it asks for, by name
};
// The request of the file (PEM or DER), its self-signature verified with
// the SM2 user ID `sm2_id` (null: the default one); fails with
// "<where>PATH: <what is wrong>" before anything is issued.
SignedRequest load_request(const std::string& path, const std::string* sm2_id, const std::string& where);
// The certificate inputs a request gives: its key; its subject and names
// unless the command line gave them (`subject_given`, `names_given`); the
// key usage and purposes it asks for, where the profile allows them. What
// the profile does not allow is dropped, with a warning on standard error;
// a request never makes itself a CA.
void apply_request(const SignedRequest& r, CertRequest& req, bool subject_given, bool names_given,
                   const std::string& where);

// ---- PKCS#12 ---------------------------------------------------------------------

// How one bag of a PKCS#12 file was kept, as the companion library names it.
struct P12Bag {
    std::string protection;  // e.g. "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)"; "none"
    uint32_t iterations = 0; // 0 when not encrypted
    std::optional<std::string> friendly_name;
    Bytes local_key_id;      // empty when absent
};
struct P12Cert {
    Bytes der;
    P12Bag bag;
};
struct P12Contents {
    bool device_key = false;  // key holds an SM2 or ECC-192 key (else only `any`)
    PrivateKey key;
    OtherKey any;             // every key, as the file holds it
    bool paired_by_id = false;  // the certificate was chosen by localKeyID alone
    P12Bag key_bag;
    P12Cert cert;                // the key's certificate
    std::vector<P12Cert> chain;  // the other certificates, in file order
    std::string mac;             // e.g. "HMAC-SHA256"; empty: the file has no MAC
    uint32_t mac_iterations = 0;
};
// Reads a PKCS#12 file of any form the companion library reads; each of its
// refusals fails with its own one-line message naming the file. A file
// without a MAC is read, with a warning on standard error.
P12Contents read_p12(const std::string& path, const SecretText& password);

// ---- Commands ------------------------------------------------------------------

void add_key_commands(CLI::App& app);
void add_cert_commands(CLI::App& app);  // ca new, issue (with --batch)
void add_verify_command(CLI::App& app);
void add_show_command(CLI::App& app);
void add_p12_commands(CLI::App& app);
void add_convert_commands(CLI::App& app);
void add_csr_commands(CLI::App& app);  // csr new

// --db and --station of the commands that use the CA's record.
struct RecordArgs {
    std::string db;       // empty: ECPKI_DB, else the file beside the CA certificate
    std::string station;  // empty: ECPKI_STATION, else the host name
};

// The batch mode of `issue`, in its own file.
struct BatchArgs {
    std::string csv, ca, ca_key, ca_key_pass, out_dir, pass, key_pass, key_iter;
    std::string jobs;  // empty: the processors this process may run on
    std::string profile = "device";
    ValidityArgs validity;
    std::optional<std::string> csr_id;  // the SM2 user ID of the rows' requests; none: the default
    std::vector<std::string> crl_urls;
    RecordArgs record;
};
int run_batch(const BatchArgs& args);

}  // namespace ecpki::cli
