// SPDX-License-Identifier: Apache-2.0
// The library's whole operations: a certificate read into every field,
// certificates issued (one call, and three calls around the host's own
// signer) and checked, set against the time inside the device calls they
// make (device_timing.cpp); PKCS#12
// files written and read at 2048 iterations, and the key derivation alone,
// set against libcrypto (ops_libcrypto.cpp). Before anything is timed, each
// pair is checked to do the same work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/operations.h"
#include "bench/ratio.h"
#include "ecc/ecc.h"
#include "ecpki.h"
#include "ecpki_ext.h"

namespace ecpki::bench {
namespace {

// Builds the certificates, keys and files that the benchmarks work on, proves that both sides do
// equal work, and registers the timed cases. Registration first runs the pair checks; these pull
// in the shared inputs, which in turn come from one curve's issuing set, and they leave behind the
// PKCS#12 file that both read benchmarks open. The inputs are function-local statics, built on
// first use and only read afterwards. Any failed step ends the process, so no ratio is printed
// from a broken run.
void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// One curve's issuing inputs: a CA (self-signed) and a user key pair,
// names, validity and a TLS server certificate's extensions.
struct Issuing {
    // One of the ecc selectors; it picks the key generator, the device algorithm and the signer
    // ID, and is passed on to the library's calls.
    int selector = 0;
    // Bytes per coordinate. With w = 32 a pair is 96 bytes: X at 0, Y at 32 and d at 64.
    size_t w = 0;
    Bytes ca_pair, user_pair;  // X || Y || d
    // Already encoded by the library's builders, so that issuing takes them as they are and a
    // timed loop does not build them again.
    Bytes ca_name, user_name, validity, extensions;
    Bytes ca_cert, user_cert;
    // A signer's serial number also serves as its SM2 user ID, so signing and checking must use
    // the same ca_serial.
    uint32_t ca_serial = 0x1001, user_serial = 0x2002;
};

// `len` is read only after the builder that is the first argument ran.
Bytes keep(int result, const unsigned char* bytes, const size_t& len, const std::string& what) {
    // This ends the process on a failed builder, so the copy below reads only bytes that a
    // successful one wrote.
    check(result == ECPKI_OK, what);
    return Bytes(bytes, bytes + len);
}

// Works in a fixed order: key pairs, names and validity, the CA's extensions, the self-signed CA
// certificate, and then the user's extensions, one of which is derived from that certificate. The
// user certificate is left for the callers to issue.
Issuing make_issuing(int selector) {
    Issuing is;
    is.selector = selector;
    is.w = ecc::width(selector);
    // Both generators return the number of bytes written, which must be 3 * w for the offsets used
    // everywhere else to hold.
    auto generate = selector == ecc::kSm2 ? create_sm2key_bin : create_ecc192key_bin;
    unsigned char pair[96];
    check(generate(pair) == static_cast<int>(3 * is.w), "device key pair generation");
    // The pair is copied out before the next generation overwrites the buffer.
    is.ca_pair.assign(pair, pair + 3 * is.w);
    check(generate(pair) == static_cast<int>(3 * is.w), "device key pair generation");
    is.user_pair.assign(pair, pair + 3 * is.w);

    // Shared by the three builders below; keep() copies each result out before the next one reuses
    // it.
    unsigned char buf[700];
    size_t n = 0;
    is.ca_name = keep(ecpki_name_encode_text("C=CN,O=Example Org,OU=Devices,CN=Example CA", ECPKI_NAME_ORDER_WRITTEN,
                                             buf, sizeof buf, &n),
                      buf, n, "CA name");
    is.user_name = keep(ecpki_name_encode_text("C=CN,O=Example Org,OU=Devices,CN=device-0001",
                                               ECPKI_NAME_ORDER_WRITTEN, buf, sizeof buf, &n),
                        buf, n, "user name");
    is.validity = keep(ecpki_validity_text("20260101000000Z", "20361231235959Z", buf, sizeof buf, &n), buf, n,
                       "validity");

    const int pub_len = static_cast<int>(2 * is.w);
    unsigned char ca_exts[400], ca_ext_list[300];
    size_t ca_list_len = 0, ca_exts_len = 0;
    // Each builder writes at the end of its list; `written` is read after it ran.
    auto append = [](size_t cap, size_t& len, int result, const size_t& written, const char* what) {
        // The builder was told only the room left, while this check is against the whole list:
        // bytes used so far plus bytes just written.
        check(result == ECPKI_OK && len + written <= cap, std::string(what) + " (" + std::to_string(result) + ")");
        // The next builder starts at the new end: after a first extension of 15 bytes it writes at
        // list + 15.
        len += written;
    };
    append(sizeof ca_ext_list, ca_list_len,
           ecpki_ext_basic_constraints(1, 1, 0, ca_ext_list + ca_list_len, sizeof ca_ext_list - ca_list_len, &n), n,
           "CA basicConstraints");
    append(sizeof ca_ext_list, ca_list_len,
           ecpki_ext_key_usage(1, ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN, ca_ext_list + ca_list_len,
                               sizeof ca_ext_list - ca_list_len, &n),
           n, "CA keyUsage");
    append(sizeof ca_ext_list, ca_list_len,
           ecpki_ext_subject_key_id(is.ca_pair.data(), 2 * is.w, ca_ext_list + ca_list_len,
                                    sizeof ca_ext_list - ca_list_len, &n),
           n, "CA subjectKeyIdentifier");
    // No CA certificate exists yet, so the authority identifier is made from the CA's own public
    // key. The user's list further down takes it from the finished certificate.
    append(sizeof ca_ext_list, ca_list_len,
           ecpki_ext_authority_key_id_from_key(is.ca_pair.data(), 2 * is.w, ca_ext_list + ca_list_len,
                                               sizeof ca_ext_list - ca_list_len, &n),
           n, "CA authorityKeyIdentifier");
    // The builders leave single extensions one after another; joining them gives the block that
    // the issuing call takes.
    check(ecpki_extensions_join(ca_ext_list, ca_list_len, ca_exts, sizeof ca_exts, &ca_exts_len) == ECPKI_OK,
          "CA extensions");

    unsigned char cert[1200];
    uint32_t cert_len = 0;
    {
        // Covers the issuing call alone, since standard output comes back at the closing brace. A
        // failure inside is still seen, because fail() writes to standard error.
        QuietStdout quiet;
        // The CA's name is passed as issuer and as subject, and its own private key and serial
        // number as the signer's, which makes the certificate self-signed.
        check(ZEL_Create_X509(2, is.ca_serial, is.ca_pair.data(), static_cast<uint32_t>(pub_len), is.ca_name.data(),
                              static_cast<uint32_t>(is.ca_name.size()), is.ca_name.data(),
                              static_cast<uint32_t>(is.ca_name.size()), ca_exts, static_cast<uint32_t>(ca_exts_len),
                              is.validity.data(), static_cast<uint32_t>(is.validity.size()), selector,
                              is.ca_pair.data() + 2 * is.w, is.ca_serial, cert, &cert_len) == 1,
              "issuing the CA certificate");
    }
    // Has to be set before the user's authorityKeyIdentifier is built, which reads it.
    is.ca_cert.assign(cert, cert + cert_len);

    unsigned char list[600];
    size_t list_len = 0;
    // The count of 2 passed with this array below has to follow any change to it.
    static const char* const purposes[] = {"serverAuth", "clientAuth"};
    const ecpki_alt_name alt_names[] = {{ECPKI_SAN_DNS, "device-0001.example.com"}};
    append(sizeof list, list_len, ecpki_ext_basic_constraints(1, 0, -1, list + list_len, sizeof list - list_len, &n),
           n, "basicConstraints");
    append(sizeof list, list_len,
           ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE, list + list_len, sizeof list - list_len, &n), n,
           "keyUsage");
    append(sizeof list, list_len,
           ecpki_ext_extended_key_usage(0, purposes, 2, list + list_len, sizeof list - list_len, &n), n,
           "extendedKeyUsage");
    append(sizeof list, list_len,
           ecpki_ext_subject_alt_name(0, alt_names, 1, list + list_len, sizeof list - list_len, &n), n,
           "subjectAltName");
    append(sizeof list, list_len,
           ecpki_ext_subject_key_id(is.user_pair.data(), 2 * is.w, list + list_len, sizeof list - list_len, &n), n,
           "subjectKeyIdentifier");
    append(sizeof list, list_len,
           ecpki_ext_authority_key_id(is.ca_cert.data(), is.ca_cert.size(), list + list_len, sizeof list - list_len,
                                      &n),
           n, "authorityKeyIdentifier");
    unsigned char exts[700];
    size_t exts_len = 0;
    check(ecpki_extensions_join(list, list_len, exts, sizeof exts, &exts_len) == ECPKI_OK, "user extensions");
    is.extensions.assign(exts, exts + exts_len);
    return is;
}

// The first call builds the sets of both curves, whichever selector it asks for; later calls only
// return a reference. The pair checks make that first call, so key generation stays out of the
// timed loops. Any selector other than SM2 gets the ECC-192 set.
const Issuing& issuing(int selector) {
    static const Issuing sm2 = make_issuing(ecc::kSm2);
    static const Issuing ecc192 = make_issuing(ecc::kEcc192);
    return selector == ecc::kSm2 ? sm2 : ecc192;
}

// The SM2 user ID of a signer: its serial number's big-endian bytes
// without leading zeros, as the library makes it.
Bytes serial_id(uint32_t serial) {
    Bytes id;
    // Zero bytes are skipped only while the ID is still empty. 0x1001 gives 10 01, and 0x0100
    // gives 01 00 with its last zero kept. A serial number of 0 gives an empty ID.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!id.empty() || (serial >> shift) != 0) id.push_back(static_cast<unsigned char>(serial >> shift));
    return id;
}

uint32_t algorithm_of(int selector) {
    return selector == ecc::kSm2 ? ECC_DEVICE_ALG_SM2_SIGN : ECC_DEVICE_ALG_ECC192_SIGN;
}

// The device calls that issuing and checking a certificate make: a session
// to sign the to-be-signed part with the CA's key, one to verify it with the
// CA's public key.
bool device_sign(const Issuing& is, const EccCurveParams& params, const unsigned char* tbs, size_t tbs_len,
                 EccDeviceSignature& sig) {
    // Cleared first, so that whatever the w copied bytes do not fill is zero and not
    // indeterminate.
    EccDevicePrivateKey key;
    std::memset(&key, 0, sizeof key);
    key.bits = static_cast<uint32_t>(8 * is.w);
    // The private key d follows X and Y, hence the offset of 2 * w.
    std::memcpy(key.k, is.ca_pair.data() + 2 * is.w, is.w);
    // SM2 hashes the signer's ID into what is signed. ECC-192 has none, and the empty ID turns
    // into a null pointer with length 0 in the call.
    const Bytes id = is.selector == ecc::kSm2 ? serial_id(is.ca_serial) : Bytes();
    void* handle = nullptr;
    if (ZEL_OpenSession(&handle, &params, ECC_DEVICE_SESSION_MODE) != 0) return false;
    // The result is held in a variable so that the session is closed whether signing worked or
    // not.
    const int signed_ok = ZEL_ExternalSignHash_ECC(handle, algorithm_of(is.selector), &key, tbs,
                                                   static_cast<uint32_t>(tbs_len), id.empty() ? nullptr : id.data(),
                                                   static_cast<uint32_t>(id.size()), &sig);
    ZEL_CloseSession(handle);
    return signed_ok == 0;
}

bool device_verify(const Issuing& is, const EccCurveParams& params, const Bytes& tbs, const EccDeviceSignature& sig) {
    EccDevicePublicKey key;
    std::memset(&key, 0, sizeof key);
    key.bits = static_cast<uint32_t>(8 * is.w);
    std::memcpy(key.x, is.ca_pair.data(), is.w);
    std::memcpy(key.y, is.ca_pair.data() + is.w, is.w);
    // Must be the same ID as in device_sign, or the SM2 digest differs and a good signature is
    // refused.
    const Bytes id = is.selector == ecc::kSm2 ? serial_id(is.ca_serial) : Bytes();
    void* handle = nullptr;
    if (ZEL_OpenSession(&handle, &params, ECC_DEVICE_SESSION_MODE) != 0) return false;
    const int verified = ZEL_ExternalVerifyHash_ECC(handle, algorithm_of(is.selector), &key, tbs.data(),
                                                    static_cast<uint32_t>(tbs.size()),
                                                    id.empty() ? nullptr : id.data(),
                                                    static_cast<uint32_t>(id.size()), &sig);
    ZEL_CloseSession(handle);
    return verified == 0;
}

// Gives the user certificate's unsigned part from the same arguments as the first of the three
// calls, so the pair checks sign the kind of data that the benchmark signs. Only the first 2 * w
// bytes of the user's pair go in, which leaves the private key out.
Bytes to_be_signed(const Issuing& is) {
    unsigned char tbs[1024];
    uint32_t len = 0;
    check(ZEL_Create_SignData_X509(2, is.user_serial, is.user_pair.data(), static_cast<uint32_t>(2 * is.w),
                                   is.ca_name.data(), static_cast<uint32_t>(is.ca_name.size()), is.user_name.data(),
                                   static_cast<uint32_t>(is.user_name.size()), is.extensions.data(),
                                   static_cast<uint32_t>(is.extensions.size()), is.validity.data(),
                                   static_cast<uint32_t>(is.validity.size()), is.selector, tbs, &len) == 1,
          "ZEL_Create_SignData_X509");
    return Bytes(tbs, tbs + len);
}

// The time per iteration spent inside the device calls, which the ratio
// table sets against the rest, and the cost of timing them, which belongs
// to neither.
void report_device_time(benchmark::State& state, const DeviceTime& before) {
    const DeviceTime after = device_time();
    // One clock read for each device call made during the run. With 1000 calls and 50 ns a read
    // this is 50,000 ns; a measured 1,050,000 ns then leaves 1,000,000 ns for the device.
    const double clock = clock_read_ns() * static_cast<double>(after.calls - before.calls);
    state.counters[kDeviceCounter] = benchmark::Counter(static_cast<double>(after.ns - before.ns) - clock,
                                                        benchmark::Counter::kAvgIterations);
    // Two reads per call, 100,000 ns in the same example. The table subtracts this and the device
    // time from the total to get the library's own time; both counters are averages per iteration,
    // to match that total.
    state.counters[kClockCounter] = benchmark::Counter(2 * clock, benchmark::Counter::kAvgIterations);
}

void Ours_IssueOneCall(benchmark::State& state) {
    const Issuing& is = issuing(static_cast<int>(state.range(0)));
    unsigned char cert[1200];
    uint32_t len = 0;
    // Made before the loop, so that redirecting is not timed, and undone when the function
    // returns.
    QuietStdout quiet;
    // Called ahead of the snapshot and the loop, so that any work its first call does falls
    // outside both.
    clock_read_ns();
    const DeviceTime device_before = device_time();
    for (auto _ : state) {
        // Each iteration issues a certificate and then checks it against the CA's; the check is
        // skipped if issuing failed. The device time reported afterwards thus covers signing as
        // well as verification.
        if (ZEL_Create_X509(2, is.user_serial, is.user_pair.data(), static_cast<uint32_t>(2 * is.w),
                            is.ca_name.data(), static_cast<uint32_t>(is.ca_name.size()), is.user_name.data(),
                            static_cast<uint32_t>(is.user_name.size()), is.extensions.data(),
                            static_cast<uint32_t>(is.extensions.size()), is.validity.data(),
                            static_cast<uint32_t>(is.validity.size()), is.selector, is.ca_pair.data() + 2 * is.w,
                            is.ca_serial, cert, &len) != 1 ||
            ZEL_Check_UserCert_by_CACert(cert, len, is.ca_cert.data(), static_cast<uint32_t>(is.ca_cert.size()),
                                         is.selector) != 1)
            fail("issuing and checking in one call failed");
    }
    report_device_time(state, device_before);
}

// The three-call form: the library writes the to-be-signed part, the host
// has it signed (here by the device directly), and the library encodes the
// signature and joins the certificate.
void Ours_IssueThreeCalls(benchmark::State& state) {
    const Issuing& is = issuing(static_cast<int>(state.range(0)));
    EccCurveParams params;
    ecc::curve_params(is.selector, params);
    // raw holds r and s side by side, 64 bytes when w is 32.
    unsigned char tbs[1024], sig_part[100], cert[1200], raw[64];
    uint32_t tbs_len = 0, sig_len = 0, len = 0;
    clock_read_ns();
    const DeviceTime device_before = device_time();
    for (auto _ : state) {
        bool ok = ZEL_Create_SignData_X509(2, is.user_serial, is.user_pair.data(), static_cast<uint32_t>(2 * is.w),
                                           is.ca_name.data(), static_cast<uint32_t>(is.ca_name.size()),
                                           is.user_name.data(), static_cast<uint32_t>(is.user_name.size()),
                                           is.extensions.data(), static_cast<uint32_t>(is.extensions.size()),
                                           is.validity.data(), static_cast<uint32_t>(is.validity.size()),
                                           is.selector, tbs, &tbs_len) == 1;
        EccDeviceSignature sig;
        // Each step runs only if the ones before it succeeded, and a single test at the end of the
        // iteration reports any failure.
        ok = ok && device_sign(is, params, tbs, tbs_len, sig);
        // r and s are placed at fixed width, so s starts at byte w, and the encoder below is given
        // exactly 2 * w bytes.
        std::memcpy(raw, sig.r, is.w);
        std::memcpy(raw + is.w, sig.s, is.w);
        // The order is forced by the data: the encoded signature goes into the join, and the
        // joined certificate into the check.
        ok = ok &&
             ZEL_Create_SignValue_X509(raw, static_cast<uint32_t>(2 * is.w), sig_part, &sig_len, is.selector) == 1 &&
             ZEL_Create_Com_X509(tbs, tbs_len, sig_part, sig_len, cert, &len) == 1 &&
             ZEL_Check_UserCert_by_CACert(cert, len, is.ca_cert.data(), static_cast<uint32_t>(is.ca_cert.size()),
                                          is.selector) == 1;
        if (!ok) fail("issuing in three calls and checking failed");
    }
    report_device_time(state, device_before);
}

// Every getter of the certificate reader, as a host that shows or checks a
// certificate calls them; returns the number of fields asked for (the
// count libcrypto's side must match).
unsigned char g_out[4096];

// Returns -1 if the certificate cannot be unpacked or a name's entries cannot be counted.
// Otherwise there are 13 single fields plus one for each name entry and extension. The user
// certificate, with two names of four attributes and six extensions, comes to 13 + 8 + 6 = 27 when
// every getter succeeds.
int parse_every_field(const Bytes& cert) {
    X509Fields t;
    if (UnPack_X509(cert.data(), static_cast<uint32_t>(cert.size()), t) != 1) return -1;
    uint32_t len = 0, len2 = 0, count = 0;
    unsigned char tag = 0, tag2 = 0;
    int fields = 0;
    auto got = [&](int result) {
        // Absent parameters still count, because libcrypto's side counts two fields per algorithm
        // whether or not it has parameters.
        if (result == 1 || result == ECPKI_X509_NO_PARAMETERS) ++fields;
    };
    got(GetVersion_X509(t, g_out, &len, &tag));
    got(GetSerialnumber_X509(t, g_out, &len, &tag));
    got(GetSignature_algorithm_X509(t, g_out, &len, &tag));
    got(GetSignature_parameters_X509(t, g_out, &len, &tag));
    got(GetBeforeTime_X509(t, g_out, &len, &tag));
    got(GetAfterTime_X509(t, g_out, &len, &tag));
    got(GetPubkey_algorithm_X509(t, g_out, &len, &tag));
    got(GetPubkey_parameters_X509(t, g_out, &len, &tag));
    // The public key is asked for in two forms, which is why libcrypto's side copies the point
    // twice.
    got(GetPubkey_Info_X509(t, g_out, &len, &tag));
    got(GetPubkey_Der_Info_X509(t, g_out, &len, &tag));
    for (uint32_t selector : {3u, 5u}) {
        if (Get_Sets_Count_X509(t, selector, &count) != 1) return -1;
        // An entry's type and value count as one field together. They go to separate halves of
        // g_out, so neither overwrites the other.
        for (uint32_t i = 0; i < count; ++i)
            got(GetName_Sets_TypeAndValue_X509(t, selector, i, g_out, &len, &tag, g_out + 2048, &len2, &tag2));
    }
    // Unlike for the names above, a failed count is no error here; it just adds no fields.
    if (Get_Sets_Count_X509(t, 7, &count) == 1)
        for (uint32_t i = 0; i < count; ++i)
            got(GetExtension_Sets_TypeAndValue_X509(t, i, g_out, &len, &tag, g_out + 2048, &len2, &tag2));
    got(GetsignatureAlgorithm_algorithm_X509(t, g_out, &len, &tag));
    got(GetsignatureAlgorithm_parameters_X509(t, g_out, &len, &tag));
    got(GetsignatureValue_X509(t, g_out, &len, &tag));
    // Comes after the last getter, since they all work on t.
    End_X509(t);
    return fields;
}

void Ours_CertParse(benchmark::State& state) {
    const Bytes& cert = inputs().user_cert;
    for (auto _ : state) {
        if (parse_every_field(cert) < 0) fail("UnPack_X509 failed");
        benchmark::DoNotOptimize(g_out);
    }
}

bool write_p12(const std::string& path, const Inputs& in) {
    return ZEL_ParseX509ToP12(in.user_cert.data(), static_cast<uint32_t>(in.user_cert.size()), in.user_key.data(),
                              static_cast<uint32_t>(in.user_key.size()), in.ca_cert.data(),
                              static_cast<uint16_t>(in.ca_cert.size()), path.c_str(), in.password.c_str(),
                              in.friendly_name.c_str(), Inputs::kIterations, 0) == 1;
}

// The contents are assigned only after a successful parse, so a failure leaves out as it was.
bool read_p12(const std::string& path, const std::string& password, P12Contents& out) {
    unsigned char cert[2048], key[1024], ca[2048];
    uint16_t cert_len = 0, key_len = 0, ca_len = 0;
    if (ZEL_ParseP12ToX509(path.c_str(), password.c_str(), cert, &cert_len, key, &key_len, ca, &ca_len) != 1)
        return false;
    out.cert.assign(cert, cert + cert_len);
    out.key.assign(key, key + key_len);
    out.ca.assign(ca, ca + ca_len);
    return true;
}

void Ours_P12Write(benchmark::State& state) {
    const Inputs& in = inputs();
    // A name of its own, so that the file the read benchmarks depend on is not overwritten.
    const std::string path = in.dir + "/ours-write.p12";
    for (auto _ : state) {
        if (!write_p12(path, in)) fail("ZEL_ParseX509ToP12 failed");
    }
    // Outside the timed loop, and needed because the directory can only be removed at exit once it
    // is empty.
    std::remove(path.c_str());
}

// Reads the very file that libcrypto's read benchmark opens, so both sides decrypt the same bytes.
void Ours_P12Read(benchmark::State& state) {
    const Inputs& in = inputs();
    P12Contents got;
    for (auto _ : state) {
        if (!read_p12(in.ours_file, in.password, got)) fail("ZEL_ParseP12ToX509 failed");
        benchmark::DoNotOptimize(got.key.data());
    }
}

void Ours_P12RoundTrip(benchmark::State& state) {
    const Inputs& in = inputs();
    const std::string path = in.dir + "/ours-round-trip.p12";
    P12Contents got;
    for (auto _ : state) {
        // The read takes the file just written in the same iteration, and is not tried if the
        // write failed.
        if (!write_p12(path, in) || !read_p12(path, in.password, got)) fail("PKCS#12 round trip failed");
        benchmark::DoNotOptimize(got.key.data());
    }
    std::remove(path.c_str());
}

void Ours_Kdf(benchmark::State& state) {
    const Inputs& in = inputs();
    // 24 bytes are more than one 20-byte SHA-1 output, so the derivation has to produce two
    // blocks, each with the full iteration count.
    unsigned char out[24];
    for (auto _ : state) {
        if (pass_gen_key(in.password.c_str(), -1, in.salt.data(), static_cast<uint32_t>(in.salt.size()),
                         Inputs::kIterations, 1, out, sizeof out) != 1)
            fail("pass_gen_key failed");
        benchmark::DoNotOptimize(out);
    }
}

// A non-empty ECPKI_BENCH_DIR wins, then /dev/shm if it is a directory, then /tmp. The process ID
// keeps runs at the same time apart: process 4242 could get /dev/shm/ecpki-bench-4242.
std::string bench_dir() {
    const char* given = std::getenv("ECPKI_BENCH_DIR");
    std::string base = given != nullptr && given[0] != '\0' ? given : "";
    struct stat st;
    if (base.empty()) base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string dir = base + "/ecpki-bench-" + std::to_string(::getpid());
    // mkdir also fails if the directory exists, so a run starts with an empty one, open to its
    // owner alone.
    check(::mkdir(dir.c_str(), 0700) == 0, "cannot create " + dir);
    return dir;
}

// Takes the SM2 set and issues the user certificate that the set itself lacks. It also creates the
// working directory, so it must run only once, which the static in inputs() ensures.
Inputs make_inputs() {
    Inputs in;
    const Issuing& is = issuing(ecc::kSm2);
    in.ca_cert = is.ca_cert;
    unsigned char cert[1200], key[128];
    uint32_t cert_len = 0, key_len = 0;
    {
        QuietStdout quiet;
        check(ZEL_Create_X509(2, is.user_serial, is.user_pair.data(), static_cast<uint32_t>(2 * is.w),
                              is.ca_name.data(), static_cast<uint32_t>(is.ca_name.size()), is.user_name.data(),
                              static_cast<uint32_t>(is.user_name.size()), is.extensions.data(),
                              static_cast<uint32_t>(is.extensions.size()), is.validity.data(),
                              static_cast<uint32_t>(is.validity.size()), is.selector, is.ca_pair.data() + 2 * is.w,
                              is.ca_serial, cert, &cert_len) == 1,
              "issuing the user certificate");
    }
    in.user_cert.assign(cert, cert + cert_len);
    check(ZEL_Create_PK_X509(is.user_pair.data(), static_cast<uint32_t>(is.user_pair.size()), is.selector, key,
                             &key_len) == 1,
          "encoding the user key");
    in.user_key.assign(key, key + key_len);
    in.password = "bench pass word";
    in.friendly_name = "device-0001";
    in.salt = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xf8, 0x6d};
    in.dir = bench_dir();
    // Only the name is set here; check_pairs() writes the file.
    in.ours_file = in.dir + "/ours.p12";
    return in;
}

void remove_files() {
    const Inputs& in = inputs();
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(in.ours_file.c_str());
    ::rmdir(in.dir.c_str());
}

// Both sides must do the same work before their times mean anything.
void check_pairs() {
    const Inputs& in = inputs();
    const int ours = parse_every_field(in.user_cert), theirs = openssl_cert_fields(in.user_cert);
    // Asking for more than 0 matters, since two readers that both fail would agree on -1.
    check(ours > 0 && ours == theirs, "the two certificate readers copy different numbers of fields (" +
                                          std::to_string(ours) + " and " + std::to_string(theirs) + ")");

    struct Derivation {
        int id, n;
    };
    // In PKCS#12's derivation, id 1 yields a key, 2 an initial vector and 3 a MAC key. The lengths
    // cover output longer than, equal to and shorter than one 20-byte SHA-1 digest.
    for (const Derivation d : {Derivation{1, 24}, Derivation{2, 8}, Derivation{3, 20}, Derivation{1, 5}}) {
        Bytes mine(static_cast<size_t>(d.n));
        check(pass_gen_key(in.password.c_str(), -1, in.salt.data(), static_cast<uint32_t>(in.salt.size()),
                           Inputs::kIterations, d.id, mine.data(), d.n) == 1 &&
                  mine == openssl_kdf(in.password, in.salt, d.id, Inputs::kIterations, d.n),
              "the two key derivations differ");
    }

    // Has to come before the reads below, and the file stays in place for the read benchmarks of
    // both sides.
    check(write_p12(in.ours_file, in), "ZEL_ParseX509ToP12 failed");
    P12Contents mine, theirs_read;
    check(read_p12(in.ours_file, in.password, mine) && mine.cert == in.user_cert && mine.ca == in.ca_cert &&
              mine.key == in.user_key,
          "the library does not read back what it wrote");
    // Only the certificates are compared, since libcrypto hands the key back in an encoding of its
    // own making.
    check(openssl_p12_read(in.ours_file, in.password, theirs_read) && theirs_read.cert == in.user_cert &&
              theirs_read.ca == in.ca_cert,
          "libcrypto does not read the library's PKCS#12 file");
    const std::string theirs_file = in.dir + "/openssl.p12";
    P12Contents from_theirs;
    check(openssl_p12_write(theirs_file, in) && read_p12(theirs_file, in.password, from_theirs) &&
              from_theirs.cert == in.user_cert && from_theirs.ca == in.ca_cert,
          "the library does not read libcrypto's PKCS#12 file");
    std::remove(theirs_file.c_str());

    for (int selector : {ecc::kSm2, ecc::kEcc192}) {
        const Issuing& is = issuing(selector);
        EccCurveParams params;
        ecc::curve_params(selector, params);
        EccDeviceSignature sig;
        const Bytes tbs = to_be_signed(is);
        // Signing fills sig, so it has to come first; if it fails, verification is not tried.
        check(device_sign(is, params, tbs.data(), tbs.size(), sig) && device_verify(is, params, tbs, sig),
              "the device does not verify its own signature");
    }
}

}  // namespace

const Inputs& inputs() {
    static const Inputs in = make_inputs();
    return in;
}

void register_operation_benchmarks() {
    // Runs before anything is registered, so a mismatch ends the process before any timing starts.
    check_pairs();
    // Registered once the inputs exist, so at exit it runs before they are destroyed and can still
    // read their paths. It also runs when a benchmark calls fail(), which leaves through
    // std::exit.
    std::atexit(remove_files);
    auto pair = [](const char* label, const char* name, void (*ours)(benchmark::State&),
                   void (*theirs)(benchmark::State&)) {
        // The table looks times up by these exact names, so the registration and the comparison
        // share the strings: "Kdf/ours" and "Kdf/openssl", for instance.
        const std::string o = std::string(name) + "/ours", t = std::string(name) + "/openssl";
        benchmark::RegisterBenchmark(o.c_str(), ours);
        benchmark::RegisterBenchmark(t.c_str(), theirs);
        add_comparison({label, o, t, Report::kSpeed});
    };
    pair("certificate parse + every field", "CertParse", Ours_CertParse, OpenSSL_CertParse);
    pair("PKCS#12 write, 2048 iterations", "P12Write", Ours_P12Write, OpenSSL_P12Write);
    pair("PKCS#12 read, 2048 iterations", "P12Read", Ours_P12Read, OpenSSL_P12Read);
    pair("PKCS#12 round trip, 2048 iterations", "P12RoundTrip", Ours_P12RoundTrip, OpenSSL_P12RoundTrip);
    pair("key derivation alone, 24 bytes, 2048 iterations", "Kdf", Ours_Kdf, OpenSSL_Kdf);

    for (int selector : {ecc::kSm2, ecc::kEcc192}) {
        // The benchmark library appends the argument to the case's name. A selector of 3 would run
        // as "Issue/one-call/3", and the comparison must use that full name to find its time.
        const std::string arg = "/" + std::to_string(selector);
        const std::string curve = selector == ecc::kSm2 ? "SM2" : "ECC-192";
        benchmark::RegisterBenchmark("Issue/one-call", Ours_IssueOneCall)->Arg(selector);
        benchmark::RegisterBenchmark("Issue/three-calls", Ours_IssueThreeCalls)->Arg(selector);
        // The other side's name is empty because this kind of row is worked out from the case's
        // own device and clock counters.
        add_comparison({"issue (one call) + check, " + curve, "Issue/one-call" + arg, "", Report::kOverhead});
        add_comparison({"issue (three calls) + check, " + curve, "Issue/three-calls" + arg, "", Report::kOverhead});
    }
}

}  // namespace ecpki::bench
