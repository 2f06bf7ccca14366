// SPDX-License-Identifier: Apache-2.0
// Every exported function facing a null pointer: a required pointer is
// refused with the function's failure result before the device is asked for
// anything and before anything is written; a documented optional null keeps
// its meaning. Each call runs in a forked child, so a crash fails its case
// alone and the parent reports which function and argument it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "ecpki.h"
#include "fake_device.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::fake_device;
using ecpki::test::read_file;
using ecpki::test::temp_path;

// Valid inputs for every call and prefilled outputs, in one plain block, so
// that a child can tell whether a call wrote anything by comparing it with a
// copy taken before. Tables that a call fills start empty; every other
// output starts as 0xA5 bytes.
struct Env {
    // Inputs: the PKCS#12 fixtures (user certificate, its key, its CA) and
    // what the library makes of them.
    uint8_t cert[1024];
    // Lengths travel beside their pointers and stay at their real value when the pointer is made
    // null, so a case asks for 'null with a non-zero length', which a plain length check would not
    // catch.
    uint32_t cert_len;
    uint8_t ca[1024];
    uint32_t ca_len;
    uint8_t key[256];  // the EC private key, then two extra bytes for the reserve entry
    uint32_t key_len;
    // Taken from the key fixture: Get_P12_PK_PubKey yields 66 bytes, and build_env copies the 64
    // that follow the first two.
    uint8_t pub[64];   // X || Y of the key
    uint8_t priv[32];  // d of the key
    uint8_t issuer[256], subject[256], validity[64], extensions[256];
    uint32_t issuer_len, subject_len, validity_len, extensions_len;
    uint8_t p8[256];
    uint32_t p8_len;
    uint8_t cert_safe[2048];  // the certificate SafeContents
    uint32_t cert_safe_len;
    uint8_t pfx_version[16], pfx_type[32], pfx_safe[3072], pfx_mac[1024];
    uint32_t pfx_version_len, pfx_type_len, pfx_safe_len, pfx_mac_len;
    char p12_path[512];  // the PKCS#12 file of the fixtures, under the empty password
    uint8_t p12[4096];   // its bytes
    uint32_t p12_len;
    // The entries are address and length pairs. A forked child sees the same addresses as its
    // parent, so tables filled once in build_env stay usable in each child without being unpacked
    // again.
    X509Fields cert_table;
    P12PrivateKeyFields p12_key_table;
    X509PrivateKeyFields x509_key_table;
    CheckFields check_table;
    PfxFields pfx_table;
    AuthSafeFields auth_table;
    P8KeyFields p8_table;

    // Entries share this area by offset: the message is block[0..16), the salt block[0..8), a
    // second operand or BMP password block[8..16), and cipher keys start at block + 16. The
    // longest key is 24 bytes and ends at 40, inside the 64.
    uint8_t block[64];  // message, plaintext and key bytes
    uint8_t iv[8];
    // Padding always adds at least one byte, so 16 bytes of plaintext grow by a whole 8-byte block
    // to 24, which fits in 32.
    uint8_t rc2_cipher[32], des_cipher[32];  // PKCS#5-padded ciphertexts of block[0..16)
    uint8_t mac[20];                         // the PKCS#12 MAC of block[0..16) under "pass"
    uint8_t raw_sig[64];
    // RC2 expands its key to 64 words of 16 bits, whatever the key length.
    uint16_t rc2_schedule[64];
    // One row of 32 words for each of the three DES passes. des_enc is made with mode 0 and
    // des_dec with mode 1 from the same key, so the two sets are not interchangeable.
    uint32_t des_enc[3][32], des_dec[3][32];
    SHA1_CTX sha_ctx;  // freshly initialised
    mint m1, m2;
    ExtenObj ext_obj;
    HashDesc desc;
    char text[32];       // for str_filter
    int32_t capacity;    // Base64 output capacity, read and written by the calls

    // Outputs.
    uint8_t out[4096], out2[4096], out3[4096];
    uint32_t len, len2, len3, count;
    uint16_t len16, len16b, len16c;
    uint8_t tag, tag2;
    void* handle;
    mint m_out;
    SHA1_CTX ctx_out;
    ExtenObj obj_out;
    NameInfoTable names;
    // Shared by the entries that unpack a certificate, a P12 key, the check fields, a PFX and an
    // AuthSafe, so it has to hold at least as many fields as the largest of those tables.
    DerField table_out[10];
    // Serves both Unpack_X509_PrivateKey and Unpack_P8_PrivateKey, and must be large enough for
    // either.
    DerContent content_table_out[5];
};

// The parent fills it once in build_env. Each call then works on its child's private copy after
// fork, so what one case changes can never reach the next and the entries may stand in any order.
Env env;

// Hands each pointer argument through, except the one the case makes null.
struct Null {
    // Arguments count from 0, so -1 matches none of them and every pointer goes through unchanged.
    int index;
    // Deducing T keeps the null typed like the pointer it replaces, and lets arrays such as e.cert
    // decay to pointers, so one object serves every argument type in the table.
    template <class T>
    T* operator()(int i, T* p) const {
        return i == index ? nullptr : p;
    }
};

using Call = long (*)(Env&, const Null&);

// One pointer argument. A required one, when null, must give the entry's
// failure result (or its own, where the function tells that null apart); an
// optional one its documented result.
struct Arg {
    // The implicit conversion lets a list such as {"cert", "table"} mix plain names with
    // optional(...) and refused_with(...) results.
    Arg(const char* n) : name(n) {}  // NOLINT: required arguments are written as plain names
    const char* name;
    bool optional = false;
    bool own_result = false;
    // Read only when optional or own_result is set. For a plain required argument the expected
    // value comes from Entry::fail.
    long when_null = 0;
};
// For an optional argument the sweep compares the result alone. Writes and device calls are
// allowed, because the call is meant to go on: Der_Obj with a null cursor, for instance, must
// still return 10.
Arg optional(const char* name, long result) {
    Arg a(name);
    a.optional = true;
    a.when_null = result;
    return a;
}
// The argument stays required, so the checks for no write and no device call still apply; only the
// expected result differs. ZEL_ParseP12ToX509 uses it for a null path, which gives -1 where its
// other required nulls give 0.
Arg refused_with(const char* name, long result) {
    Arg a(name);
    a.own_result = true;
    a.when_null = result;
    return a;
}

// For functions that return nothing: the call must simply leave everything
// alone.
constexpr long kNoResult = LONG_MIN;

struct Entry {
    const char* function;
    // The result that means refusal. The run with all pointers given must return something else,
    // or, when this is kNoResult, must change env instead.
    long fail;
    std::vector<Arg> args;  // argument i is what Null index i makes null
    // A plain function pointer is enough because the lambdas capture nothing; all they need
    // arrives through Env and Null.
    Call call;
};

// Runs f with standard output sent to a scratch file; returns the bytes printed.
template <class F>
long printed(F f) {
    // Text already buffered must go to the real output first. Left in the buffer, it would land in
    // the scratch file and be counted as printed by f.
    std::fflush(stdout);
    FILE* scratch = std::tmpfile();
    // Keeps a second descriptor for the real standard output, since the dup2 below replaces
    // descriptor 1 and nothing else would lead back to it.
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(scratch), STDOUT_FILENO);
    f();
    // Brings what f printed out of the stdio buffer and into the file, because the seek below
    // measures only bytes the file already holds.
    std::fflush(stdout);
    // Descriptor 1 is the scratch file at this point, so the offset of its end is the number of
    // bytes printed.
    const long n = lseek(STDOUT_FILENO, 0, SEEK_END);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(scratch);
    return n;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Write_Cert_Key_Pem with the fixtures; a failure that leaves a file behind
// shows as 1000.
long write_pem(Env& e, const Null& n, int path_arg, int cert_arg, int key_arg) {
    const std::string path = temp_path("null_args.pem");
    // The caller chooses the argument numbers, so entries that test something other than these
    // three pointers can pass Null{-1} and have a fully valid call.
    const long r = Write_Cert_Key_Pem(n(path_arg, path.c_str()), n(cert_arg, e.cert), e.cert_len,
                                      n(key_arg, e.key), e.key_len);
    // Looked up before the removal below, which would otherwise hide a file left by a failed
    // write.
    const bool left = exists(path);
    std::remove(path.c_str());
    // Zero is success here, and a file is then expected. A result of -1 with a file present
    // becomes 1000, which no entry expects, so the comparison with -1 fails and shows the
    // leftover.
    return r != 0 && left ? 1000 : r;
}

// The sweep. Arguments are numbered in the order of their n(i, ...) in the
// call; "*out" is the pointer a cursor or output address holds.
const std::vector<Entry>& entries() {
    // Built on first use, which is in the parent before any fork, so a child can use the Entry
    // reference it was handed.
    static const std::vector<Entry> table = {
        // ---- DER primitives ----
        {"Der_Put_Len", kNoResult, {optional("cursor", 0), optional("*cursor", 0)},
         [](Env& e, const Null& n) -> long {
             // Index 0 nulls the cursor's own address and index 1 the position it holds. The
             // cursor is a local outside env, so only bytes stored through it count as a write.
             // Both nulls are optional and the function returns nothing, so these cases check only
             // that the child survives.
             unsigned char* at = n(1, e.out);
             // A length of 300 is above 127, so DER needs the long form, 82 01 2C, and the call
             // has more than one byte to place.
             Der_Put_Len(n(0, &at), 300);
             return 0;
         }},
        {"Der_Put_Obj", kNoResult, {optional("cursor", 0), optional("*cursor", 0)},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(1, e.out);
             Der_Put_Obj(n(0, &at), 300, 16, 1, 0);
             return 0;
         }},
        {"Der_Obj", 0, {"oid", optional("cursor", 10), optional("*cursor", 10)},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             // With nowhere to write, the call still reports the encoded size: one tag byte, one
             // length byte and the 8 content bytes make 10.
             return Der_Obj(n(0, e.block), 8, n(1, &at));
         }},
        {"Der_Alg", 0, {"oid", optional("cursor", 12), optional("*cursor", 12)},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             // The expected 12 is the 10 of Der_Obj for the same 8 bytes plus two more, the size
             // of one further short DER header.
             return Der_Alg(n(0, e.block), 8, n(1, &at));
         }},
        {"Der_Bit_String", 0, {"bytes", optional("cursor", 11), optional("*cursor", 11)},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             // A DER bit string carries a byte for the count of unused bits, so 8 bytes of content
             // come to 1 + 1 + 1 + 8 = 11.
             return Der_Bit_String(n(0, e.block), 8, n(1, &at));
         }},
        {"Der_Bytes", 0, {"bytes", optional("cursor", 10), optional("*cursor", 10)},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             return Der_Bytes(n(0, e.block), 8, 0, 4, n(1, &at));
         }},
        {"Der_Integer", 0, {"bytes", optional("cursor", 10), optional("*cursor", 10)},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             // The first byte of block is 0x11. Its top bit is clear, so DER needs no leading zero
             // byte and the size stays at 2 + 8 = 10.
             return Der_Integer(n(0, e.block), 8, n(1, &at));
         }},
        {"GetInfoLength", 0, {"p", optional("count", 438)},
         [](Env& e, const Null& n) -> long { return GetInfoLength(n(0, e.cert + 1), n(1, &e.tag)); }},
        {"chart_to_int", 0, {"bytes"},
         [](Env& e, const Null& n) -> long { return chart_to_int(n(0, e.block), 4); }},
        {"int_to_char", 0, {"out", "*out", "count"},
         [](Env& e, const Null& n) -> long {
             // Unlike the DER writers above, this function must refuse a null cursor and a null
             // position alike, so both are listed as plain names.
             unsigned char* at = n(1, e.out);
             return int_to_char(0x1234, n(0, &at), n(2, &e.len));
         }},

        // ---- Certificate parser, signature values, EC private keys, utilities ----
        {"UnPack_X509", 0, {"cert", "table"},
         [](Env& e, const Null& n) -> long { return UnPack_X509(n(0, e.cert), e.cert_len, n(1, e.table_out)); }},
        {"End_X509", kNoResult, {"table"},
         [](Env& e, const Null& n) -> long {
             // The table's End functions return nothing. The 0 below only satisfies the Call type
             // and is never compared; with a real table, the call has to change env visibly, that
             // is, alter the table entries themselves.
             End_X509(n(0, e.cert_table));
             return 0;
         }},
#define CERT_GETTER(name)                                                                          \
    {#name, 0, {"table", "out", "length", "tag"}, [](Env& e, const Null& n) -> long {              \
         return name(n(0, e.cert_table), n(1, e.out), n(2, &e.len), n(3, &e.tag));                 \
     }}
        CERT_GETTER(GetVersion_X509),
        CERT_GETTER(GetSerialnumber_X509),
        CERT_GETTER(GetSignature_algorithm_X509),
        CERT_GETTER(GetSignature_parameters_X509),
        CERT_GETTER(GetBeforeTime_X509),
        CERT_GETTER(GetAfterTime_X509),
        CERT_GETTER(GetPubkey_algorithm_X509),
        CERT_GETTER(GetPubkey_parameters_X509),
        CERT_GETTER(GetPubkey_Info_X509),
        CERT_GETTER(GetPubkey_Der_Info_X509),
        CERT_GETTER(GetsignatureAlgorithm_algorithm_X509),
        CERT_GETTER(GetsignatureAlgorithm_parameters_X509),
        CERT_GETTER(GetsignatureValue_X509),
#undef CERT_GETTER
        {"Get_Sets_Count_X509", 0, {"table", "count"},
         [](Env& e, const Null& n) -> long { return Get_Sets_Count_X509(n(0, e.cert_table), 5, n(1, &e.count)); }},
        {"GetName_Sets_TypeAndValue_X509", 0,
         {"table", "type", "type_length", "type_tag", "value", "value_length", "value_tag"},
         [](Env& e, const Null& n) -> long {
             // Field 5 is the subject, the same index build_env copies it from. Type and value go
             // to separate areas, so neither result overwrites the other.
             return GetName_Sets_TypeAndValue_X509(n(0, e.cert_table), 5, 0, n(1, e.out), n(2, &e.len),
                                                   n(3, &e.tag), n(4, e.out2), n(5, &e.len2), n(6, &e.tag2));
         }},
        {"GetExtension_Sets_TypeAndValue_X509", 0,
         {"table", "id", "id_length", "id_tag", "value", "value_length", "value_tag"},
         [](Env& e, const Null& n) -> long {
             return GetExtension_Sets_TypeAndValue_X509(n(0, e.cert_table), 0, n(1, e.out), n(2, &e.len),
                                                        n(3, &e.tag), n(4, e.out2), n(5, &e.len2), n(6, &e.tag2));
         }},
        {"Unpack_P12_PrivateKey", 0, {"key", "table"},
         [](Env& e, const Null& n) -> long {
             return Unpack_P12_PrivateKey(n(0, e.key), e.key_len, n(1, e.table_out));
         }},
        {"End_P12_PrivateKey", kNoResult, {"table"},
         [](Env& e, const Null& n) -> long {
             End_P12_PrivateKey(n(0, e.p12_key_table));
             return 0;
         }},
#define P12_KEY_GETTER(name)                                                                       \
    {#name, 0, {"table", "out", "length"}, [](Env& e, const Null& n) -> long {                     \
         return name(n(0, e.p12_key_table), n(1, e.out), n(2, &e.len));                             \
     }}
        P12_KEY_GETTER(Get_P12_PK_Version),
        P12_KEY_GETTER(Get_P12_PK_PriKey),
        P12_KEY_GETTER(Get_P12_PK_AlgorithmPARAM),
        P12_KEY_GETTER(Get_P12_PK_PubKey),
        P12_KEY_GETTER(Get_P12_PK_Der_PubKey),
#undef P12_KEY_GETTER
        {"Unpack_X509_PrivateKey", 0, {"key", "table"},
         [](Env& e, const Null& n) -> long {
             // Includes the two bytes build_env appends after the key; Unpack_P12_PrivateKey above
             // is given the same buffer without them.
             return Unpack_X509_PrivateKey(n(0, e.key), static_cast<int32_t>(e.key_len + 2),
                                           n(1, e.content_table_out));
         }},
        {"End_X509_PrivateKey", kNoResult, {"table"},
         [](Env& e, const Null& n) -> long {
             End_X509_PrivateKey(n(0, e.x509_key_table));
             return 0;
         }},
#define X509_KEY_GETTER(name)                                                                      \
    {#name, 0, {"table", "out", "length"}, [](Env& e, const Null& n) -> long {                     \
         return name(n(0, e.x509_key_table), n(1, e.out), n(2, &e.len));                            \
     }}
        X509_KEY_GETTER(Get_X509_PK_Version),
        X509_KEY_GETTER(Get_X509_PK_PrivateKey),
        X509_KEY_GETTER(Get_X509_PK_AlgorithmID),
        X509_KEY_GETTER(Get_X509_PK_PublicKey),
        X509_KEY_GETTER(Get_X509_PK_Reserve),
#undef X509_KEY_GETTER
        {"GetX509Info_ASN1", 0, {"table", optional("out", 0), "length"},
         [](Env& e, const Null& n) -> long { return GetX509Info_ASN1(n(0, e.cert_table), 1, n(1, e.out), n(2, &e.len)); }},
        {"ChangeIdentifyToString_X509", 0, {"oid", "arcs", "arc_count"},
         [](Env& e, const Null& n) -> long {
             return ChangeIdentifyToString_X509(n(0, e.block), 8, n(1, reinterpret_cast<uint32_t*>(e.out)),
                                                n(2, &e.count));
         }},
        {"cert_search", -1, {"text", "marker"},
         [](Env&, const Null& n) -> long { return cert_search(n(0, "-----BEGIN X-----"), n(1, "BEGIN"), 0); }},
        {"str_filter", kNoResult, {"text"},
         [](Env& e, const Null& n) -> long {
             // Covers the six characters of "ab\r\ncd". The line break matters: the function
             // returns nothing, so the run with a real pointer passes only if the text is changed.
             str_filter(n(0, e.text), 6);
             return 0;
         }},

        // ---- Curve sessions, signing, verification, key pairs ----
        {"cryplib_init", -1, {"handle_out"},
         [](Env& e, const Null& n) -> long { return cryplib_init(n(0, &e.handle), 0); }},
        // The handle is the device's own value, never read by the library:
        // it goes to the device, whose answer comes back.
        {"cryplib_exit", 0, {optional("handle", 7)},
         [](Env& e, const Null& n) -> long {
             // Scripted inside the call because run_in_child resets the fake device just before
             // it. The answer 7 is neither 0 nor -1, so getting it back shows that it came from
             // the device.
             fake_device().answer(ecpki::test::DeviceCall::close, 7);
             // Any non-null address will do for the handle, and &e is at hand.
             return cryplib_exit(n(0, &e));
         }},
        {"Sign_X509", -1, {"priv", "data", "id", "raw_out", "*raw_out", "raw_len_out", "der_out", "*der_out"},
         [](Env& e, const Null& n) -> long {
             // The two signature positions are locals because the function takes their addresses.
             // Index 3 nulls the address of raw and index 4 the pointer stored in it; 6 and 7 do
             // the same for der.
             unsigned char* raw = n(4, e.out);
             unsigned char* der = n(7, e.out2);
             return Sign_X509(n(0, e.priv), n(1, e.block), 16, n(2, e.block), 4, n(3, &raw), n(5, &e.len),
                              n(6, &der));
         }},
        {"Sign_192_X509", -1, {"priv", "data", "raw_out", "*raw_out", "raw_len_out", "der_out", "*der_out"},
         [](Env& e, const Null& n) -> long {
             // There is no id argument here, so every index after the data is one lower than in
             // Sign_X509.
             unsigned char* raw = n(3, e.out);
             unsigned char* der = n(6, e.out2);
             return Sign_192_X509(n(0, e.priv), n(1, e.block), 16, n(2, &raw), n(4, &e.len), n(5, &der));
         }},
        {"Vrfy_X509", -1, {"pub", "data", "id", "sig"},
         [](Env& e, const Null& n) -> long {
             // The signature is a block of 0x5A bytes, not a real one. The case is about which
             // null is refused; with all pointers given, the result only has to differ from -1.
             return Vrfy_X509(n(0, e.pub), n(1, e.block), 16, n(2, e.block), 4, n(3, e.raw_sig));
         }},
        {"Vrfy_192_X509", -1, {"pub", "data", "sig"},
         [](Env& e, const Null& n) -> long { return Vrfy_192_X509(n(0, e.pub), n(1, e.block), 16, n(2, e.raw_sig)); }},
        {"create_sm2key_bin", -1, {"out"}, [](Env& e, const Null& n) -> long { return create_sm2key_bin(n(0, e.out)); }},
        {"create_ecc192key_bin", -1, {"out"},
         [](Env& e, const Null& n) -> long { return create_ecc192key_bin(n(0, e.out)); }},

        // ---- Certificate building ----
        {"Set_Pubkey_X509", -1, {"pub", optional("out", 91), optional("*out", 91)},
         [](Env& e, const Null& n) -> long {
             // A null output at either level turns the call into a size query: 91 bytes for this
             // 64-byte key.
             unsigned char* at = n(2, e.out);
             return Set_Pubkey_X509(n(0, e.pub), 64, n(1, &at));
         }},
        {"Set_Pubkey_192_X509", -1, {"pub", optional("out", 76), optional("*out", 76)},
         [](Env& e, const Null& n) -> long {
             // Coordinates on a 192-bit curve take 24 bytes each, so only the first 48 bytes of
             // pub are passed. They are just input bytes here, not a point of that curve.
             unsigned char* at = n(2, e.out);
             return Set_Pubkey_192_X509(n(0, e.pub), 48, n(1, &at));
         }},
        {"SetName_Info_X509", -1, {"table", "value"},
         [](Env& e, const Null& n) -> long {
             return SetName_Info_X509(n(0, e.names), 1, n(1, reinterpret_cast<const unsigned char*>("CN")), 2);
         }},
        {"Total_Name_Info_X509", -1, {"dc", "country", "org", "org_unit", "common_name", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             return Total_Name_Info_X509(n(0, "dc"), n(1, "CN"), n(2, "Org"), n(3, "Unit"), n(4, "Name"), n(5, e.out),
                                         n(6, &e.len));
         }},
        {"Time_Info_X509", -1, {"not_before", "not_after", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             return Time_Info_X509(n(0, "20240101000000Z"), n(1, "20300101000000Z"), n(2, e.out), n(3, &e.len));
         }},
        {"Oid_To_Asn1", -1, {"text", "out"},
         [](Env& e, const Null& n) -> long { return Oid_To_Asn1(n(0, "2.5.29.19"), 64, n(1, e.out)); }},
        {"Creat_Exten_Obj", -1, {"obj", "oid_text"},
         [](Env& e, const Null& n) -> long { return Creat_Exten_Obj(n(0, &e.obj_out), n(1, "2.5.29.19"), 7); }},
        {"Exten_Info_X509", -1, {"obj", "value", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             // Reads the object prepared in build_env, while Creat_Exten_Obj writes to obj_out, so
             // neither entry depends on the other having run.
             return Exten_Info_X509(n(0, &e.ext_obj), n(1, "value"), n(2, e.out), n(3, &e.len));
         }},
        {"Total_Exten_Info_X509", -1, {"exts", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             return Total_Exten_Info_X509(n(0, e.block), 16, n(1, e.out), n(2, &e.len));
         }},
        {"ZEL_Create_X509", -1,
         {"pub", "issuer", "subject", optional("extensions", 1), "validity", "priv", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             // Set from inside the lambda, because printed returns the byte count and the call's
             // own result needs another way out.
             long r = 0;
             const long shown = printed([&] {
                 r = ZEL_Create_X509(2, 7, n(0, e.pub), 64, n(1, e.issuer), e.issuer_len, n(2, e.subject),
                                     e.subject_len, n(3, e.extensions), e.extensions_len, n(4, e.validity),
                                     e.validity_len, 0, n(5, e.priv), 1, n(6, e.out), n(7, &e.len));
             });
             // A refused call prints no trace either.
             return r == -1 && shown != 0 ? 1000 : r;
         }},
        {"print_str_array", 0, {optional("label", 37), "bytes"},
         [](Env& e, const Null& n) -> long {
             // The byte count is the result. A null array must print nothing, giving the failure
             // value 0, while a null label still prints the 37 bytes expected above.
             return printed([&] { print_str_array(n(0, "label"), n(1, e.block), 16); });
         }},
        {"ZEL_Create_SignData_X509", -1,
         {"pub", "issuer", "subject", optional("extensions", 1), "validity", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             return ZEL_Create_SignData_X509(2, 7, n(0, e.pub), 64, n(1, e.issuer), e.issuer_len, n(2, e.subject),
                                             e.subject_len, n(3, e.extensions), e.extensions_len, n(4, e.validity),
                                             e.validity_len, 0, n(5, e.out), n(6, &e.len));
         }},
        {"ZEL_Create_SignValue_X509", -1, {"sig", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             return ZEL_Create_SignValue_X509(n(0, e.raw_sig), 64, n(1, e.out), n(2, &e.len), 0);
         }},
        {"ZEL_Create_Com_X509", -1, {"tbs", "sig_part", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             // The issuer and subject bytes serve as the two parts to be joined, being ready-made
             // input with known lengths.
             return ZEL_Create_Com_X509(n(0, e.issuer), e.issuer_len, n(1, e.subject), e.subject_len, n(2, e.out),
                                        n(3, &e.len));
         }},
        {"ZEL_Create_PK_X509", -1, {"key", "out", "out_len"},
         [](Env& e, const Null& n) -> long {
             // The function wants the public and private halves in one run of 96 bytes, 64 then
             // 32, but env holds them apart, so they are joined in a local first.
             unsigned char pair[96];
             std::memcpy(pair, e.pub, 64);
             std::memcpy(pair + 64, e.priv, 32);
             return ZEL_Create_PK_X509(n(0, pair), 96, 0, n(1, e.out), n(2, &e.len));
         }},

        // ---- Base64 and PEM files ----
        {"EncodeBase64", -1, {"in", optional("out", 0), "out_len"},
         [](Env& e, const Null& n) -> long {
             // The capacity is both input and output. Each child starts from its own copy holding
             // 4096, so a value stored by one call never becomes the limit of the next.
             return EncodeBase64(n(0, e.block), 16, n(1, reinterpret_cast<char*>(e.out)), n(2, &e.capacity));
         }},
        {"DecodeBase64", -1, {"in", optional("out", 0), "out_len"},
         [](Env& e, const Null& n) -> long { return DecodeBase64(n(0, "QUJDRA=="), 8, n(1, e.out), n(2, &e.capacity)); }},
        {"Write_Cert_Key_Pem", -1, {"path", optional("cert", 0), optional("key", 0)},
         [](Env& e, const Null& n) -> long { return write_pem(e, n, 0, 1, 2); }},
        // The boundary lines are read by Write_Cert_Key_Pem; a null one fails
        // the write before any file is made.
        {"cert_begin", -1, {"cert_begin"},
         [](Env& e, const Null& n) -> long {
             // This is a global pointer of the library, not an argument. The change dies with the
             // child; in a shared process it would break every later PEM write. It also lies
             // outside env and so does not count as a write.
             cert_begin = n(0, cert_begin);
             // All three arguments are given, so a refusal can come only from the boundary line
             // set above.
             return write_pem(e, Null{-1}, 0, 1, 2);
         }},
        {"cert_end", -1, {"cert_end"},
         [](Env& e, const Null& n) -> long {
             cert_end = n(0, cert_end);
             return write_pem(e, Null{-1}, 0, 1, 2);
         }},
        {"key_begin", -1, {"key_begin"},
         [](Env& e, const Null& n) -> long {
             key_begin = n(0, key_begin);
             return write_pem(e, Null{-1}, 0, 1, 2);
         }},
        {"key_end", -1, {"key_end"},
         [](Env& e, const Null& n) -> long {
             key_end = n(0, key_end);
             return write_pem(e, Null{-1}, 0, 1, 2);
         }},

        // ---- Certificate checks ----
        {"UnPack_CHECK_X509", 0, {"certificate", "fields"},
         [](Env& e, const Null& n) -> long { return UnPack_CHECK_X509(n(0, e.cert), e.cert_len, n(1, e.table_out)); }},
        {"End_CHECK_X509", kNoResult, {"fields"},
         [](Env& e, const Null& n) -> long {
             End_CHECK_X509(n(0, e.check_table));
             return 0;
         }},
        {"Get_X509_Check_Info", 0, {"fields", "buffer", "length"},
         [](Env& e, const Null& n) -> long { return Get_X509_Check_Info(n(0, e.check_table), n(1, e.out), n(2, &e.len)); }},
        {"Get_X509_Check_Sig_Info", 0, {"fields", "buffer", "length"},
         [](Env& e, const Null& n) -> long {
             return Get_X509_Check_Sig_Info(n(0, e.check_table), n(1, e.out), n(2, &e.len));
         }},
        {"ZEL_Check_UserCert_by_CACert", -1, {"user_cert", "ca_cert"},
         [](Env& e, const Null& n) -> long {
             return ZEL_Check_UserCert_by_CACert(n(0, e.cert), e.cert_len, n(1, e.ca), e.ca_len, 0);
         }},
        {"ZEL_Match_Pub_Pri_key", -1, {"cert", "key"},
         [](Env& e, const Null& n) -> long {
             return ZEL_Match_Pub_Pri_key(n(0, e.cert), e.cert_len, n(1, e.key), e.key_len, 0);
         }},
        {"check_key", -1, {"cert", "key"},
         [](Env& e, const Null& n) -> long { return check_key(n(0, e.cert), e.cert_len, n(1, e.key), e.key_len); }},

        // ---- Hashes and block ciphers ----
        {"SHA1_Init", 0, {"ctx"}, [](Env& e, const Null& n) -> long { return SHA1_Init(n(0, &e.ctx_out)); }},
        {"SHA1_UPDATE", 0, {"ctx", "data"},
         [](Env& e, const Null& n) -> long { return SHA1_UPDATE(n(0, &e.sha_ctx), n(1, e.block), 5); }},
        {"SHA1_FINAL", 0, {"out", "ctx"},
         [](Env& e, const Null& n) -> long { return SHA1_FINAL(n(0, e.out), n(1, &e.sha_ctx)); }},
        {"sha1", 0, {"data", "out"},
         [](Env& e, const Null& n) -> long { return sha1(n(0, e.block), 5, n(1, e.out)) != nullptr; }},
        {"mhash_sha256_1", 0, {optional("data", 0), optional("out", 0)},
         [](Env& e, const Null& n) -> long { return mhash_sha256_1(n(0, e.block), 5, n(1, e.out)); }},
        {"rc2_keyschedule", kNoResult, {"xkey", "key"},
         [](Env& e, const Null& n) -> long {
             // The output area doubles as the schedule: 64 words of 16 bits take 128 of its 4096
             // bytes. Five key bytes with 40 effective bits match the schedule made in build_env.
             uint16_t* schedule = reinterpret_cast<uint16_t*>(e.out);
             rc2_keyschedule(n(0, schedule), n(1, e.block), 5, 40);
             return 0;
         }},
        {"rc2_encrypt", kNoResult, {"xkey", "in", "out"},
         [](Env& e, const Null& n) -> long {
             rc2_encrypt(n(0, e.rc2_schedule), n(1, e.block), n(2, e.out));
             return 0;
         }},
        {"rc2_decrypt", kNoResult, {"xkey", "out", "in"},
         [](Env& e, const Null& n) -> long {
             // The output comes before the input here, the reverse of rc2_encrypt, so the names in
             // the argument list are swapped to match.
             rc2_decrypt(n(0, e.rc2_schedule), n(1, e.out), n(2, e.block));
             return 0;
         }},
        {"rc2_encrypt_cbc", kNoResult, {"xkey", "in", "iv", "out"},
         [](Env& e, const Null& n) -> long {
             rc2_encrypt_cbc(n(0, e.rc2_schedule), n(1, e.block), 16, n(2, e.iv), n(3, e.out));
             return 0;
         }},
        {"rc2_decrypt_cbc", kNoResult, {"xkey", "in", "iv", "out"},
         [](Env& e, const Null& n) -> long {
             // These 16 bytes were never encrypted, yet raw CBC turns any whole blocks into some
             // output, and a change in env is all the full run looks for.
             rc2_decrypt_cbc(n(0, e.rc2_schedule), n(1, e.block), 16, n(2, e.iv), n(3, e.out));
             return 0;
         }},
        {"deskey", kNoResult, {"key", "schedule"},
         [](Env& e, const Null& n) -> long {
             // Mode 0 is the one used for des_enc; build_env uses mode 1 for the decryption
             // schedules.
             deskey(n(0, e.block), 0, n(1, reinterpret_cast<uint32_t*>(e.out)));
             return 0;
         }},
        {"usekey", kNoResult, {"from", "to"},
         [](Env& e, const Null& n) -> long {
             usekey(n(0, e.des_enc[0]), n(1, reinterpret_cast<uint32_t*>(e.out)));
             return 0;
         }},
        {"cpkey", kNoResult, {"to", "from"},
         [](Env& e, const Null& n) -> long {
             // The destination comes first, while usekey above takes the source first. The indices
             // follow the order of each call.
             cpkey(n(0, reinterpret_cast<uint32_t*>(e.out)), n(1, e.des_enc[0]));
             return 0;
         }},
        {"des3key", kNoResult, {"key", "first", "second", "third"},
         [](Env& e, const Null& n) -> long {
             // Three schedules of 32 words lie end to end at word offsets 0, 32 and 64, so they
             // fill 96 words, or 384 bytes, of out.
             auto* s = reinterpret_cast<uint32_t*>(e.out);
             des3key(n(0, e.block), 0, n(1, s), n(2, s + 32), n(3, s + 64));
             return 0;
         }},
        {"Ddes", kNoResult, {"in", "out", "first", "second", "third"},
         [](Env& e, const Null& n) -> long {
             Ddes(n(0, e.block), n(1, e.out), n(2, e.des_enc[0]), n(3, e.des_enc[1]), n(4, e.des_enc[2]));
             return 0;
         }},
        {"des_3key_encrypt_cbc", kNoResult, {"in", "iv", "out", "first", "second", "third"},
         [](Env& e, const Null& n) -> long {
             des_3key_encrypt_cbc(n(0, e.block), 16, n(1, e.iv), n(2, e.out), n(3, e.des_enc[0]), n(4, e.des_enc[1]),
                                  n(5, e.des_enc[2]));
             return 0;
         }},
        {"des_3key_decrypt_cbc", kNoResult, {"in", "iv", "out", "first", "second", "third"},
         [](Env& e, const Null& n) -> long {
             // Takes the mode 1 schedules in the same first, second, third order as the encrypting
             // call.
             des_3key_decrypt_cbc(n(0, e.block), 16, n(1, e.iv), n(2, e.out), n(3, e.des_dec[0]), n(4, e.des_dec[1]),
                                  n(5, e.des_dec[2]));
             return 0;
         }},

        // ---- Password-based protection ----
        {"octetstring_to_mint_c", 1, {"bytes", "m"},
         [](Env& e, const Null& n) -> long { return octetstring_to_mint_c(n(0, e.block), 8, n(1, &e.m_out)); }},
        {"mint_to_octetstring_c", 1, {"m", "out", "count"},
         [](Env& e, const Null& n) -> long { return mint_to_octetstring_c(n(0, &e.m1), 72, n(1, e.out), n(2, &e.count)); }},
        {"mint_copy_c", 1, {"dst", "src"},
         [](Env& e, const Null& n) -> long { return mint_copy_c(n(0, &e.m_out), n(1, &e.m1)); }},
        {"mint_adjust_len_c", 1, {"m"}, [](Env& e, const Null& n) -> long { return mint_adjust_len_c(n(0, &e.m1), 1); }},
        {"mint_add_c", 1, {"a", "b", "sum"},
         [](Env& e, const Null& n) -> long { return mint_add_c(n(0, &e.m1), n(1, &e.m2), n(2, &e.m_out)); }},
        {"get_mint_bit_len_c", -1, {"m"}, [](Env& e, const Null& n) -> long { return get_mint_bit_len_c(n(0, &e.m1)); }},
        {"pass_gen_key", 0, {optional("password", 1), "salt", "out"},
         [](Env& e, const Null& n) -> long {
             return pass_gen_key(n(0, "pass"), -1, n(1, e.block), 8, 1, 1, n(2, e.out), 24);
         }},
        {"unicode_gen_key", 0, {"bmp", "salt", "out"},
         [](Env& e, const Null& n) -> long {
             // The password bytes are block[8..16) and the salt block[0..8), so the two inputs do
             // not overlap.
             return unicode_gen_key(n(0, e.block + 8), 8, n(1, e.block), 8, 1, 1, n(2, e.out), 24);
         }},
        {"ascii_to_unicode", 0, {"text", optional("out", 1), optional("out_len", 1)},
         [](Env&, const Null& n) -> long {
             // The function hands back a buffer through these as well as by its return value.
             // Either may be null and a buffer must still come back; only a null text has to give
             // none.
             unsigned char* bmp = nullptr;
             uint32_t bmp_len = 0;
             unsigned char* made = ascii_to_unicode(n(0, "pass"), -1, n(1, &bmp), n(2, &bmp_len));
             // The caller owns the returned buffer. When the call was refused it is null, which
             // free accepts.
             std::free(made);
             return made != nullptr;
         }},
        {"SHA1_HMAC", -1, {"data", "key", "out"},
         [](Env& e, const Null& n) -> long { return SHA1_HMAC(n(0, e.block), 16, n(1, e.block), 8, n(2, e.out), 20); }},
        {"Gen_Mac_key", 0, {"data", "salt", optional("password", 1), "mac", "mac_len"},
         [](Env& e, const Null& n) -> long {
             return Gen_Mac_key(n(0, e.block), 16, n(1, e.block), 8, n(2, "pass"), -1, 1, n(3, e.out), n(4, &e.len));
         }},
        // A null password derives another key, so the MAC made under "pass"
        // does not match.
        {"Verify_Mac", 0, {"expected", "data", "salt", optional("password", 0)},
         [](Env& e, const Null& n) -> long {
             // Data, salt, iteration count and password must stay the same as in the Gen_Mac_key
             // call of build_env. If one side changes alone, the full run returns 0, which is this
             // entry's failure value.
             return Verify_Mac(n(0, e.mac), 20, n(1, e.block), 16, n(2, e.block), 8, 1, n(3, "pass"), -1);
         }},
        {"gen_random_1", -1, {"out"}, [](Env& e, const Null& n) -> long { return gen_random_1(n(0, e.out), 8); }},
        {"hash_byte_1", 0, {"desc", "desc->data", "out"},
         [](Env& e, const Null& n) -> long {
             // Works on a copy, because setting the data pointer to null in e.desc would itself
             // change env and be reported as a write by the library.
             HashDesc d = e.desc;
             d.data = n(1, d.data);
             return hash_byte_1(n(0, &d), n(2, e.out));
         }},
        {"ecc_time_1", 0, {optional("t", 1)},
         [](Env&, const Null& n) -> long {
             time_t t = 0;
             // The time differs from run to run, so it is reduced to 1 for any positive value,
             // which can be compared.
             return ecc_time_1(n(0, &t)) > 0;
         }},
#define PBE(name, in, in_len, key_len)                                                              \
    {#name, 0, {"in", "iv", "key", "out", "out_len"}, [](Env& e, const Null& n) -> long {           \
         return name(n(0, in), in_len, n(1, e.iv), 8, n(2, e.block + 16), key_len, n(3, e.out),     \
                     n(4, &e.len));                                                                 \
     }}
        PBE(p12_rc2_cbc_encrypt, e.block, 16, 5),
        PBE(p12_rc2_cbc_decrypt, e.rc2_cipher, 24, 5),
        PBE(p12_3des_cbc_encrypt, e.block, 16, 24),
        PBE(p12_3des_cbc_decrypt, e.des_cipher, 24, 24),
#undef PBE

        // ---- PKCS#12 writer ----
        {"pack_cert", -1, {"cert", "out", "*out", "out_len"},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             return pack_cert(n(0, e.cert), e.cert_len, n(1, &at), n(3, &e.len));
         }},
        {"pack_usercert_cacert", -1,
         {"cert", optional("ca", 0), optional("friendly_name", 0), "out", "*out", "out_len"},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(4, e.out);
             return pack_usercert_cacert(n(0, e.cert), e.cert_len, n(1, e.ca), e.ca_len, n(2, "name"), n(3, &at),
                                         n(5, &e.len));
         }},
        {"pack_en_cert", 0, {"safe", optional("password", 1), "out", "*out", "out_len"},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(3, e.out);
             return pack_en_cert(n(0, e.cert_safe), e.cert_safe_len, n(1, "pass"), 1, n(2, &at), n(4, &e.len));
         }},
        {"pack_key", -1, {"key", "out", "*out", "out_len"},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(2, e.out);
             return pack_key(n(0, e.key), e.key_len, n(1, &at), n(3, &e.len));
         }},
        {"pack_en_key", 0, {"p8", optional("password", 1), "out", "*out", "out_len"},
         [](Env& e, const Null& n) -> long {
             // The input is the PKCS#8 form that pack_key made in build_env, not the plain key
             // given to pack_key above.
             unsigned char* at = n(3, e.out);
             return pack_en_key(n(0, e.p8), e.p8_len, n(1, "pass"), 1, n(2, &at), n(4, &e.len));
         }},
        {"set_hash_mac", -1, {"safe", optional("password", 0), "out", "*out", "out_len"},
         [](Env& e, const Null& n) -> long {
             unsigned char* at = n(3, e.out);
             return set_hash_mac(n(0, e.block), 16, n(1, "pass"), 1, n(2, &at), n(4, &e.len));
         }},
        {"ZEL_ParseX509ToP12", 0, {"cert", "key", optional("ca", 1), "path", "password", optional("friendly_name", 1)},
         [](Env& e, const Null& n) -> long {
             const std::string path = temp_path("null_args.p12");
             const long r = ZEL_ParseX509ToP12(n(0, e.cert), e.cert_len, n(1, e.key), e.key_len, n(2, e.ca),
                                               static_cast<uint16_t>(e.ca_len), n(3, path.c_str()), n(4, "pass"),
                                               n(5, "name"), 1, 1);
             const bool left = exists(path);
             std::remove(path.c_str());
             // Success is 1 for this function, unlike the 0 of Write_Cert_Key_Pem. Any other
             // result with a file left behind becomes 1000 and fails the comparison.
             return r != 1 && left ? 1000 : r;
         }},

        // ---- PKCS#12 reader ----
        {"UnPack_P12", 0, {"buffer", "version", "version_len", "type", "type_len", "safe", "safe_len", "mac", "mac_len", "table"},
         [](Env& e, const Null& n) -> long {
             // Version and type share out, with the type starting at byte 16, which matches the 16
             // bytes env sets aside for a version. The MAC part needs a fourth length, and count
             // is used for it.
             return UnPack_P12(n(0, e.p12), e.p12_len, n(1, e.out), n(2, &e.len), n(3, e.out + 16), n(4, &e.len2),
                               n(5, e.out2), n(6, &e.len3), n(7, e.out3), n(8, &e.count), n(9, e.table_out));
         }},
        {"End_P12", kNoResult, {"table"},
         [](Env& e, const Null& n) -> long {
             End_P12(n(0, e.pfx_table));
             return 0;
         }},
        {"UnPack_AUTH_SAFE_BAG", 0, {"buffer", "table"},
         [](Env& e, const Null& n) -> long {
             // Takes the AuthSafe content that UnPack_P12 split from the fixture file in
             // build_env, not the whole file.
             return UnPack_AUTH_SAFE_BAG(n(0, e.pfx_safe), e.pfx_safe_len, n(1, e.table_out));
         }},
        {"End_AUTH_SAFE_BAG", kNoResult, {"table"},
         [](Env& e, const Null& n) -> long {
             End_AUTH_SAFE_BAG(n(0, e.auth_table));
             return 0;
         }},
        // The value getters skip a null output: with a null `out` they report
        // the tag and length alone.
#define P12_GETTER(name, which)                                                                    \
    {#name, 0, {"table", optional("out", 1), optional("len", 1), optional("tag", 1)},              \
     [](Env& e, const Null& n) -> long { return name(n(0, e.which), n(1, e.out), n(2, &e.len), n(3, &e.tag)); }}
        P12_GETTER(GetVersion_P12, pfx_table),
        P12_GETTER(GetP7DataID_P12, pfx_table),
        P12_GETTER(GetP7EnDataID_P12, auth_table),
        P12_GETTER(GetP7DataID_1_P12, auth_table),
        P12_GETTER(GetRc2Alg_P12, auth_table),
        P12_GETTER(GetRc2Salt_P12, auth_table),
        P12_GETTER(GetRc2Iter_P12, auth_table),
        P12_GETTER(GetCertData_P12, auth_table),
        P12_GETTER(GetP7DataID_2_P12, auth_table),
        P12_GETTER(Get8ShroudedKeyBagID_P12, auth_table),
        P12_GETTER(Get3DesAlg_P12, auth_table),
        P12_GETTER(Get3DesSalt_P12, auth_table),
        P12_GETTER(Get3DesIter_P12, auth_table),
        P12_GETTER(GetPrikeyData_P12, auth_table),
        P12_GETTER(GetMacAlg_P12, pfx_table),
        P12_GETTER(GetMacValue_P12, pfx_table),
        P12_GETTER(GetMacSalt_P12, pfx_table),
        P12_GETTER(GetMacIter_P12, pfx_table),
        P12_GETTER(GetLocalKeyID_P12, auth_table),
        P12_GETTER(GetLocalKeyData_P12, auth_table),
        P12_GETTER(GetFriendNameID_P12, auth_table),
        P12_GETTER(GetFriendNameData_P12, auth_table),
#undef P12_GETTER
        {"Get_Attr_Count_P12", 0, {"table", optional("count", 1)},
         [](Env& e, const Null& n) -> long { return Get_Attr_Count_P12(n(0, e.auth_table), n(1, &e.count)); }},
        {"GetName_Attr_TypeAndValue_P12", 0,
         {"table", optional("type", 1), optional("type_len", 1), optional("type_tag", 1), optional("value", 1),
          optional("value_len", 1), optional("value_tag", 1)},
         [](Env& e, const Null& n) -> long {
             return GetName_Attr_TypeAndValue_P12(n(0, e.auth_table), 0, n(1, e.out), n(2, &e.len), n(3, &e.tag),
                                                  n(4, e.out2), n(5, &e.len2), n(6, &e.tag2));
         }},
        {"Unpack_P8_PrivateKey", 0, {"buffer", "table"},
         [](Env& e, const Null& n) -> long {
             return Unpack_P8_PrivateKey(n(0, e.p8), e.p8_len, n(1, e.content_table_out));
         }},
        {"End_P8_PrivateKey", kNoResult, {"table"},
         [](Env& e, const Null& n) -> long {
             End_P8_PrivateKey(n(0, e.p8_table));
             return 0;
         }},
#define P8_GETTER(name)                                                                            \
    {#name, 0, {"table", optional("out", 1), optional("len", 1)},                                  \
     [](Env& e, const Null& n) -> long { return name(n(0, e.p8_table), n(1, e.out), n(2, &e.len)); }}
        P8_GETTER(Get_P8_PK_Version),
        P8_GETTER(Get_P8_PK_AlgorithmID),
        P8_GETTER(Get_P8_PK_AlgorithmPARAM),
        P8_GETTER(Get_P8_PK_Key),
#undef P8_GETTER
        {"P8toP12_PriKey", 0, {"p8", "out", "out_len"},
         [](Env& e, const Null& n) -> long { return P8toP12_PriKey(n(0, e.p8), e.p8_len, n(1, e.out), n(2, &e.len)); }},
        {"Cert_BagInfo", 0, {"safe", "cert1", "cert1_len", optional("cert2", 1), optional("cert2_len", 1)},
         [](Env& e, const Null& n) -> long {
             // cert_safe was packed from both the user and the CA certificate, so the second pair
             // of outputs has something to receive.
             return Cert_BagInfo(n(0, e.cert_safe), e.cert_safe_len, n(1, e.out), n(2, &e.len), n(3, e.out2),
                                 n(4, &e.len2));
         }},
        {"ZEL_ParseP12ToX509", 0,
         {refused_with("path", -1), optional("password", 1), "cert", "cert_len", "key", "key_len", optional("ca", 1),
          optional("ca_len", 1)},
         [](Env& e, const Null& n) -> long {
             // The empty password is the one build_env wrote the file with; another would make the
             // full run fail. The file at p12_path must therefore exist until the sweep is over.
             return ZEL_ParseP12ToX509(n(0, static_cast<const char*>(e.p12_path)), n(1, ""), n(2, e.out),
                                       n(3, &e.len16), n(4, e.out2), n(5, &e.len16b), n(6, e.out3), n(7, &e.len16c));
         }},
    };
    return table;
}

// Exported names that take no pointer at all.
const std::set<std::string> kWithoutPointers = {"Der_Obj_Len", "Get128_NthPower"};

// Merges all the .txt lists into one set, so a name found in two of them counts once. Blank lines
// and lines starting with # are skipped. A missing directory makes the iterator throw, which fails
// the test instead of giving an empty set.
std::set<std::string> exported_names() {
    std::set<std::string> names;
    const auto dir = std::filesystem::path(ECPKI_TEST_DATA_DIR).parent_path() / "interface" / "exports";
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        if (file.path().extension() != ".txt") continue;
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') names.insert(line);
    }
    return names;
}

// What a child reports through its pipe.
struct Report {
    // Only plain values belong in this struct, because it crosses the pipe as raw bytes. A pointer
    // or a std::string would refer to the child's memory and mean nothing in the parent.
    long result;
    size_t device_calls;
    bool wrote;
};

// Either reported is true and death is empty, or reported is false and death says why. The numbers
// in report mean something only in the first case.
struct Outcome {
    bool reported = false;  // the child ran to its end and said what happened
    std::string death;      // how it ended otherwise
    Report report{};
};

Outcome run_in_child(const Entry& entry, int null_index) {
    // Static, so that a second copy of the large block does not sit on the stack. Only the child
    // writes to it, so the parent's copy stays untouched.
    static Env before;
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.death = "no pipe";
        return outcome;
    }
    // Anything still buffered would be copied into the child by fork, and the flush in printed
    // would then write it out a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The snapshot is taken in the child right before the call, so the comparison covers this
        // call and nothing earlier.
        std::memcpy(&before, &env, sizeof env);
        // Clears the calls and scripted answers left from before. It has to come before the entry,
        // which may script an answer of its own, as cryplib_exit does.
        fake_device().reset();
        Report r{};
        r.result = entry.call(env, Null{null_index});
        r.device_calls = fake_device().count();
        // Comparing raw bytes works even for padding, since memcpy copied that too. A store that
        // leaves the same bytes does not show, which is why the outputs are prefilled.
        r.wrote = std::memcmp(&before, &env, sizeof env) != 0;
        const bool sent = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        // Leaves without running the exit handlers, destructors and stdio flushes inherited from
        // the parent and its test framework. Status 3 tells the parent that the report could not
        // be sent.
        _exit(sent ? 0 : 3);
    }
    // The parent has to drop its own write end. Otherwise a child that crashed before reporting
    // would never produce an end of file, and the read below would wait forever.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        outcome.death = "no fork";
        return outcome;
    }
    size_t got = 0;
    auto* into = reinterpret_cast<char*>(&outcome.report);
    // A read may return fewer bytes than asked for, so the loop continues until the struct is
    // full. It stops early at end of file or on an error, which leaves got too small.
    for (ssize_t n; got < sizeof outcome.report && (n = read(fds[0], into + got, sizeof outcome.report - got)) > 0;)
        got += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    // Called after the pipe is drained. It collects the child, so the many forks of a sweep leave
    // no zombies, and it supplies the status that tells a crash from an ordinary exit.
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        outcome.death = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                        strsignal(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.death = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        // A clean exit is not enough on its own: the library might call exit(0) itself, and then
        // no complete report has arrived.
        outcome.reported = got == sizeof outcome.report;
        if (!outcome.reported) outcome.death = "exited without a report";
    }
    return outcome;
}

// Some user-mode emulators (qemu-arm for the armhf stage) cannot run forked
// children.
bool forked_children_run() {
    // Tries the smallest possible child, one that exits at once. If even that does not come back
    // with status 0, a failure in the sweep would say nothing about the library.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes fixture(const std::string& name) { return read_file(std::string(ECPKI_TEST_DATA_DIR) + "/pkcs12/" + name); }

// N is deduced from the array, so the bound checked below is always the real size of the area. A
// 1,100-byte certificate for a 1,024-byte area throws and fails the test instead of overrunning
// into the next member.
template <size_t N>
uint32_t put(uint8_t (&area)[N], const uint8_t* p, size_t n) {
    if (n > N) throw std::length_error("fixture too large for its area");
    std::memcpy(area, p, n);
    return static_cast<uint32_t>(n);
}

// Fills `env` from the fixtures with the library's own calls.
void build_env() {
    Env& e = env;
    // Clears the unused tails and padding too, and leaves the tables that calls fill in their
    // empty state. It must come first, since everything below adds to it.
    std::memset(&e, 0, sizeof e);
    const Bytes cert = fixture("user.der"), ca = fixture("ca.der"), key = fixture("user.key.der");
    e.cert_len = put(e.cert, cert.data(), cert.size());
    e.ca_len = put(e.ca, ca.data(), ca.size());
    e.key_len = put(e.key, key.data(), key.size());
    // 05 00 is the DER encoding of NULL. key_len is not raised, so only calls that pass key_len +
    // 2 see these bytes, and the reserve getter then has a field to return.
    e.key[e.key_len] = 0x05;
    e.key[e.key_len + 1] = 0x00;
    // Gives 0x11, 0x14, 0x17 and so on up to 0xCE at index 63. Nothing wraps, so all 64 bytes
    // differ and sections taken at different offsets are never equal.
    for (size_t i = 0; i < sizeof e.block; ++i) e.block[i] = static_cast<uint8_t>(0x11 + 3 * i);
    std::memset(e.iv, 0x42, sizeof e.iv);
    std::memset(e.raw_sig, 0x5A, sizeof e.raw_sig);

    // A failed ASSERT only returns from this function, so the test has to ask HasFatalFailure
    // afterwards. The order matters as well: later steps use the tables and bytes made by earlier
    // ones.
    ASSERT_EQ(UnPack_X509(e.cert, e.cert_len, e.cert_table), 1);
    ASSERT_EQ(UnPack_CHECK_X509(e.cert, e.cert_len, e.check_table), 1);
    ASSERT_EQ(Unpack_P12_PrivateKey(e.key, e.key_len, e.p12_key_table), 1);
    ASSERT_EQ(Unpack_X509_PrivateKey(e.key, static_cast<int32_t>(e.key_len + 2), e.x509_key_table), 1);
    uint32_t n = 0;
    uint8_t point[100];
    ASSERT_EQ(Get_P12_PK_PubKey(e.p12_key_table, point, &n), 1);
    // Two leading bytes and 64 of coordinates. That agrees with a bit string's unused-bits byte
    // followed by the 04 mark of an uncompressed point.
    ASSERT_EQ(n, 66u);
    std::memcpy(e.pub, point + 2, 64);
    ASSERT_EQ(Get_P12_PK_PriKey(e.p12_key_table, e.priv, &n), 1);
    ASSERT_EQ(n, 32u);
    // The indices follow the order of fields in an X.509 certificate body: 3 issuer, 4 validity, 5
    // subject, 7 extensions. The certificate builders thus get input in a form that a real
    // certificate contains.
    e.issuer_len = put(e.issuer, e.cert_table[3].start, e.cert_table[3].length);
    e.validity_len = put(e.validity, e.cert_table[4].start, e.cert_table[4].length);
    e.subject_len = put(e.subject, e.cert_table[5].start, e.cert_table[5].length);
    e.extensions_len = put(e.extensions, e.cert_table[7].start, e.cert_table[7].length);

    // The packers take the address of a pointer, which an array cannot provide, so a local holds
    // the position. It is set again before the next packer instead of relying on where the last
    // one left it.
    unsigned char* at = e.p8;
    // Success is 0 for the packers and 1 for the unpackers, so the expected values in these lines
    // differ on purpose.
    ASSERT_EQ(pack_key(e.key, e.key_len, &at, &e.p8_len), 0);
    ASSERT_EQ(Unpack_P8_PrivateKey(e.p8, e.p8_len, e.p8_table), 1u);
    at = e.cert_safe;
    ASSERT_EQ(pack_usercert_cacert(e.cert, e.cert_len, e.ca, e.ca_len, "name", &at, &e.cert_safe_len), 0);

    const std::string p12 = temp_path("null_args_fixture.p12");
    // Strictly less, because the copy below takes size() + 1 bytes with the terminating null: a
    // path of 511 characters just fits in 512.
    ASSERT_LT(p12.size(), sizeof e.p12_path);
    std::memcpy(e.p12_path, p12.c_str(), p12.size() + 1);
    ASSERT_EQ(ZEL_ParseX509ToP12(e.cert, e.cert_len, e.key, e.key_len, e.ca, static_cast<uint16_t>(e.ca_len), e.p12_path,
                                 "", "name", 1, 1),
              1);
    const Bytes file = read_file(e.p12_path);
    e.p12_len = put(e.p12, file.data(), file.size());
    // The split parts stay in env because later steps need them: pfx_safe is the input of
    // UnPack_AUTH_SAFE_BAG below, and pfx_table feeds the getters.
    ASSERT_EQ(UnPack_P12(e.p12, e.p12_len, e.pfx_version, &e.pfx_version_len, e.pfx_type, &e.pfx_type_len, e.pfx_safe,
                         &e.pfx_safe_len, e.pfx_mac, &e.pfx_mac_len, e.pfx_table),
              1u);
    ASSERT_EQ(UnPack_AUTH_SAFE_BAG(e.pfx_safe, e.pfx_safe_len, e.auth_table), 1u);

    // Key, key length and IV in this part match those of the cipher entries in the sweep. The
    // decrypting entries get real ciphertext because padded decryption depends on what the last
    // block decrypts to.
    rc2_keyschedule(e.rc2_schedule, e.block + 16, 5, 40);
    des3key(e.block + 16, 0, e.des_enc[0], e.des_enc[1], e.des_enc[2]);
    des3key(e.block + 16, 1, e.des_dec[0], e.des_dec[1], e.des_dec[2]);
    uint32_t cipher_len = 0;
    ASSERT_EQ(p12_rc2_cbc_encrypt(e.block, 16, e.iv, 8, e.block + 16, 5, e.rc2_cipher, &cipher_len), 1u);
    // 16 bytes fill two blocks exactly, so the padding is a full third block: 16 + 8 = 24, the
    // input length the decrypting entries pass.
    ASSERT_EQ(cipher_len, 24u);
    ASSERT_EQ(p12_3des_cbc_encrypt(e.block, 16, e.iv, 8, e.block + 16, 24, e.des_cipher, &cipher_len), 1u);
    ASSERT_EQ(Gen_Mac_key(e.block, 16, e.block, 8, "pass", -1, 1, e.mac, &n), 1);

    ASSERT_EQ(SHA1_Init(&e.sha_ctx), 1);
    // m1 comes from block[0..8) and m2 from block[8..16), so the two operands of the addition
    // differ.
    ASSERT_EQ(octetstring_to_mint_c(e.block, 8, &e.m1), 0);
    ASSERT_EQ(octetstring_to_mint_c(e.block + 8, 8, &e.m2), 0);
    ASSERT_EQ(Creat_Exten_Obj(&e.ext_obj, "2.5.29.19", 7), 1);
    e.desc = HashDesc{1, e.block, 0, 16};
    // Seven bytes: the six characters and the terminating null.
    std::memcpy(e.text, "ab\r\ncd", 7);
    // The size of out, which the Base64 entries write to.
    e.capacity = 4096;

    // A pattern other than zero makes a stored zero visible too, for example a refused call that
    // clears its output. One size serves all three, as the areas are equally long.
    for (auto* area : {e.out, e.out2, e.out3}) std::memset(area, 0xA5, sizeof e.out);
    // A call that sets a length to 0 before refusing changes 0xA5A5A5A5 and is caught as a write.
    e.len = e.len2 = e.len3 = e.count = 0xA5A5A5A5;
    e.len16 = e.len16b = e.len16c = 0xA5A5;
    e.tag = e.tag2 = 0xA5;
    std::memset(&e.m_out, 0xA5, sizeof e.m_out);
    std::memset(&e.ctx_out, 0xA5, sizeof e.ctx_out);
    std::memset(&e.obj_out, 0xA5, sizeof e.obj_out);
}

// Gives labels such as "Der_Obj(oid null)", or "Der_Obj(all pointers given)" for index -1, which
// is checked first because it must not be used to index args.
std::string describe(const Entry& entry, int index) {
    return std::string(entry.function) + "(" + (index < 0 ? "all pointers given" : entry.args[index].name + std::string(" null")) + ")";
}

TEST(NullArguments, EveryExportedFunctionRefusesOrHonoursThem) {
    // Without working children every case would look like a crash of the library, so the test is
    // skipped instead.
    if (!forked_children_run()) GTEST_SKIP() << "forked children do not run here";
    build_env();
    // Going on with a half-filled env would bury the one real cause under failures of the entries
    // that depend on it.
    if (HasFatalFailure()) return;
    for (const Entry& entry : entries()) {
        bool any_required = false;
        for (int i = 0; i < static_cast<int>(entry.args.size()); ++i) {
            const Arg& arg = entry.args[i];
            SCOPED_TRACE(describe(entry, i));
            any_required |= !arg.optional;
            const Outcome o = run_in_child(entry, i);
            EXPECT_TRUE(o.reported) << o.death;
            // Without a report the numbers are only zeros or a partial read, so comparing them
            // would add misleading failures to the one above.
            if (!o.reported) continue;
            if (arg.optional) {
                // A function without a result has nothing to compare, so for its optional nulls an
                // orderly end of the child is the whole check.
                if (entry.fail != kNoResult) EXPECT_EQ(o.report.result, arg.when_null);
                continue;
            }
            // own_result lets a single argument depart from the entry's common failure value while
            // still going through the two checks below.
            if (entry.fail != kNoResult) EXPECT_EQ(o.report.result, arg.own_result ? arg.when_null : entry.fail);
            EXPECT_FALSE(o.report.wrote) << "wrote through another argument";
            EXPECT_EQ(o.report.device_calls, 0u) << "reached the device";
        }
        // The same call with every pointer given succeeds, so each refusal
        // above came from its null alone.
        if (!any_required) continue;
        // Reached only by entries with at least one required argument. Where every pointer is
        // optional there is no refusal to tell apart from a success.
        SCOPED_TRACE(describe(entry, -1));
        const Outcome o = run_in_child(entry, -1);
        EXPECT_TRUE(o.reported) << o.death;
        if (!o.reported) continue;
        // A function that returns nothing can show success only through env, so the inputs of such
        // an entry must be chosen to cause a visible change.
        if (entry.fail == kNoResult)
            EXPECT_TRUE(o.report.wrote);
        else
            EXPECT_NE(o.report.result, entry.fail);
    }
    // Kept until here because the children running ZEL_ParseP12ToX509 open it by this path.
    std::remove(env.p12_path);
}

// Keeps the sweep complete as the interface changes.
TEST(NullArguments, CoverEveryExportedName) {
    const std::set<std::string> exported = exported_names();
    // With no names at all every entry below would be reported as unknown; stopping here gives one
    // clear failure.
    ASSERT_FALSE(exported.empty());
    std::set<std::string> swept;
    for (const Entry& entry : entries()) {
        EXPECT_TRUE(exported.count(entry.function)) << entry.function << " is not an exported name";
        // An entry without arguments would count as swept although the loop above never ran its
        // call.
        EXPECT_FALSE(entry.args.empty()) << entry.function;
        swept.insert(entry.function);
    }
    // These names have no null case, so they are marked as covered by hand. The check also reports
    // a name that stays in this list after it is no longer exported.
    for (const std::string& name : kWithoutPointers) {
        EXPECT_TRUE(exported.count(name)) << name << " is not an exported name";
        swept.insert(name);
    }
    // The other direction of the comparison: a newly exported name fails here until it gets an
    // entry in the table or a place in kWithoutPointers.
    for (const std::string& name : exported) EXPECT_TRUE(swept.count(name)) << name << " is missing from the sweep";
}

}  // namespace
