/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The library's main job, end to end, on both curves: issue a CA and a user
 * certificate, check them, and package the user's certificate and key as a
 * PEM file and as a password-protected PKCS#12 file that is read back. The
 * names, validity and extensions (those a CA and a TLS server certificate
 * need) come from the companion library, ecpki_ext.
 *
 * Usage: ecpki_demo [output-directory]
 * The PKCS#12 password is taken from the environment variable
 * ECPKI_DEMO_PASSWORD; without it a random one is made for this run.
 */
#define _POSIX_C_SOURCE 200809L /* open, O_NOFOLLOW, unlink under a strict C99 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ecpki.h"
#include "ecpki_ext.h"

#ifndef ECPKI_DEMO_DEFAULT_DIR
#define ECPKI_DEMO_DEFAULT_DIR "demo-out"
#endif

struct curve {
    const char *name;
    int selector;
    int width; /* bytes of one coordinate or scalar */
    int (*generate)(unsigned char *out);
};

static const struct curve curves[] = {
    {"sm2", 0, 32, create_sm2key_bin},
    {"ecc192", 1, 24, create_ecc192key_bin},
};

static const char *out_dir;
static char password[64];

static void step(const char *what) { printf("- %s\n", what); }

static int fail(const char *curve, const char *what, int result) {
    fprintf(stderr, "ecpki_demo: %s: %s failed with result %d\n", curve, what, result);
    return 1;
}

static int fail_ext(const char *curve, const char *what, int result) {
    fprintf(stderr, "ecpki_demo: %s: %s failed: %s (result %d)\n", curve, what, ecpki_result_text(result), result);
    return 1;
}

/* Extension elements one after another, as ecpki_extensions_join takes them. */
struct ext_list {
    unsigned char bytes[600];
    size_t len;
};
/* The room left at the end of a list, as (out, cap) for a builder. */
#define ROOM_IN(list) (list).bytes + (list).len, sizeof (list).bytes - (list).len

/* Keeps the element a builder wrote at the end of the list; *written is
 * read here, after the builder has run. */
static int keep(struct ext_list *list, int result, const size_t *written, const char *curve, const char *what) {
    if (result != ECPKI_OK) return fail_ext(curve, what, result);
    list->len += *written;
    return 0;
}

static void path_of(char *buf, size_t size, const char *curve, const char *file) {
    snprintf(buf, size, "%s/%s-%s", out_dir, curve, file);
}

static int write_bytes(const char *path, const unsigned char *bytes, uint32_t len) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) return -1;
    size_t n = fwrite(bytes, 1, len, f);
    return fclose(f) == 0 && n == len ? 0 : -1;
}

/* A private key: readable by its owner alone, from the first byte on. It is
 * written to a new file beside the target and renamed over it, so a key
 * file left by an earlier run with looser permissions is replaced, never
 * reused. */
static int write_secret(const char *path, const unsigned char *bytes, uint32_t len) {
    char tmp[576];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp) return -1;
    unlink(tmp);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    ssize_t n = write(fd, bytes, len);
    int closed = close(fd);
    if (n != (ssize_t)len || closed != 0 || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

/* A password for this run when the environment gives none: 16 hex digits
 * from the system's random source. */
static int choose_password(void) {
    const char *given = getenv("ECPKI_DEMO_PASSWORD");
    if (given != NULL && given[0] != '\0') {
        if (strlen(given) >= sizeof password) return -1;
        strcpy(password, given);
        return 0;
    }
    unsigned char raw[8];
    FILE *f = fopen("/dev/urandom", "rb");
    if (f == NULL) return -1;
    size_t n = fread(raw, 1, sizeof raw, f);
    fclose(f);
    if (n != sizeof raw) return -1;
    for (size_t i = 0; i < sizeof raw; ++i) sprintf(password + 2 * i, "%02x", raw[i]);
    return 0;
}

static int run_curve(const struct curve *c) {
    const int w = c->width;
    unsigned char ca_pair[96], user_pair[96];
    unsigned char ca_key[128], user_key[128];
    uint32_t ca_key_len = 0, user_key_len = 0;
    unsigned char ca_name[256], user_name[256], validity[64];
    size_t ca_name_len = 0, user_name_len = 0, validity_len = 0;
    unsigned char ca_exts[320], exts[640];
    size_t ca_exts_len = 0, exts_len = 0;
    unsigned char ca_cert[1200], user_cert[1200];
    uint32_t ca_cert_len = 0, user_cert_len = 0;
    const uint32_t ca_serial = 0x1001, user_serial = 0x2002;
    char path[512];
    int r;

    printf("\n== %s ==\n", c->name);

    step("generate the CA key pair and the user key pair on the crypto device");
    if ((r = c->generate(ca_pair)) != 3 * w) return fail(c->name, "CA key pair generation", r);
    if ((r = c->generate(user_pair)) != 3 * w) return fail(c->name, "user key pair generation", r);

    step("encode the CA's and the user's EC private keys, and write the CA's");
    if ((r = ZEL_Create_PK_X509(ca_pair, (uint32_t)(3 * w), c->selector, ca_key, &ca_key_len)) != 1)
        return fail(c->name, "encoding the CA private key", r);
    if ((r = ZEL_Create_PK_X509(user_pair, (uint32_t)(3 * w), c->selector, user_key, &user_key_len)) != 1)
        return fail(c->name, "encoding the user private key", r);
    path_of(path, sizeof path, c->name, "ca-key.der");
    if ((r = write_secret(path, ca_key, ca_key_len)) != 0) return fail(c->name, "writing the CA private key", r);
    printf("  wrote %s (%u bytes)\n", path, (unsigned)ca_key_len);

    step("make the names and the validity (companion library)");
    if ((r = ecpki_name_encode_text("C=CN,O=Example Org,OU=Devices,CN=Example CA", ECPKI_NAME_ORDER_WRITTEN, ca_name,
                                    sizeof ca_name, &ca_name_len)) != ECPKI_OK)
        return fail_ext(c->name, "encoding the CA name", r);
    if ((r = ecpki_name_encode_text("C=CN,O=Example Org,OU=Devices,CN=device-0001", ECPKI_NAME_ORDER_WRITTEN,
                                    user_name, sizeof user_name, &user_name_len)) != ECPKI_OK)
        return fail_ext(c->name, "encoding the user name", r);
    /* notAfter lies past 2049, so it is written as a GeneralizedTime. */
    if ((r = ecpki_validity_text("20260101000000Z", "20561231235959Z", validity, sizeof validity, &validity_len)) !=
        ECPKI_OK)
        return fail_ext(c->name, "encoding the validity", r);

    step("make the CA's extensions: a critical basicConstraints and keyUsage, and its key identifiers");
    struct ext_list ca_ext = {{0}, 0};
    size_t n = 0;
    const unsigned char *ca_pub = ca_pair, *user_pub = user_pair;
    if (keep(&ca_ext, ecpki_ext_basic_constraints(1, 1, 0, ROOM_IN(ca_ext), &n), &n, c->name, "basicConstraints") ||
        keep(&ca_ext, ecpki_ext_key_usage(1, ECPKI_KU_KEY_CERT_SIGN | ECPKI_KU_CRL_SIGN, ROOM_IN(ca_ext), &n), &n,
             c->name, "keyUsage") ||
        keep(&ca_ext, ecpki_ext_subject_key_id(ca_pub, (size_t)(2 * w), ROOM_IN(ca_ext), &n), &n, c->name,
             "subjectKeyIdentifier") ||
        /* Self-signed: the authority is the CA's own key. */
        keep(&ca_ext, ecpki_ext_authority_key_id_from_key(ca_pub, (size_t)(2 * w), ROOM_IN(ca_ext), &n), &n,
             c->name, "authorityKeyIdentifier"))
        return 1;
    if ((r = ecpki_extensions_join(ca_ext.bytes, ca_ext.len, ca_exts, sizeof ca_exts, &ca_exts_len)) != ECPKI_OK)
        return fail_ext(c->name, "joining the CA extensions", r);

    step("issue the self-signed CA certificate (the library prints what it signs)");
    r = ZEL_Create_X509(2, ca_serial, ca_pair, (uint32_t)(2 * w), ca_name, (uint32_t)ca_name_len, ca_name,
                        (uint32_t)ca_name_len, ca_exts, (uint32_t)ca_exts_len, validity, (uint32_t)validity_len,
                        c->selector, ca_pair + 2 * w, ca_serial, ca_cert, &ca_cert_len);
    if (r != 1) return fail(c->name, "issuing the CA certificate", r);

    step("make the user's extensions: a TLS server and client certificate, and a comment");
    struct ext_list user_ext = {{0}, 0};
    static const char *const purposes[] = {"serverAuth", "clientAuth"};
    const ecpki_alt_name alt_names[] = {{ECPKI_SAN_DNS, "device-0001.example.com"}};
    if (keep(&user_ext, ecpki_ext_basic_constraints(1, 0, -1, ROOM_IN(user_ext), &n), &n, c->name,
             "basicConstraints") ||
        keep(&user_ext, ecpki_ext_key_usage(1, ECPKI_KU_DIGITAL_SIGNATURE, ROOM_IN(user_ext), &n), &n, c->name,
             "keyUsage") ||
        keep(&user_ext, ecpki_ext_extended_key_usage(0, purposes, 2, ROOM_IN(user_ext), &n), &n, c->name,
             "extendedKeyUsage") ||
        keep(&user_ext, ecpki_ext_subject_alt_name(0, alt_names, 1, ROOM_IN(user_ext), &n), &n, c->name,
             "subjectAltName") ||
        keep(&user_ext, ecpki_ext_subject_key_id(user_pub, (size_t)(2 * w), ROOM_IN(user_ext), &n), &n, c->name,
             "subjectKeyIdentifier") ||
        /* The issuer's key identifier, taken from the CA certificate. */
        keep(&user_ext, ecpki_ext_authority_key_id(ca_cert, ca_cert_len, ROOM_IN(user_ext), &n), &n, c->name,
             "authorityKeyIdentifier"))
        return 1;
    /* A comment extension made by the core's own text-extension encoder:
     * any Extension element can be joined. */
    ExtenObj comment;
    uint32_t comment_len = 0;
    if ((r = Creat_Exten_Obj(&comment, "2.16.840.1.113730.1.13", 0)) != 1)
        return fail(c->name, "preparing the comment extension", r);
    if (sizeof user_ext.bytes - user_ext.len < 206) return fail(c->name, "making room for the comment", -1);
    if ((r = Exten_Info_X509(&comment, "issued by the ecpki demo", user_ext.bytes + user_ext.len, &comment_len)) != 1)
        return fail(c->name, "encoding the comment extension", r);
    user_ext.len += comment_len;
    if ((r = ecpki_extensions_join(user_ext.bytes, user_ext.len, exts, sizeof exts, &exts_len)) != ECPKI_OK)
        return fail_ext(c->name, "joining the user extensions", r);

    step("issue the user certificate under the CA");
    r = ZEL_Create_X509(2, user_serial, user_pair, (uint32_t)(2 * w), ca_name, (uint32_t)ca_name_len, user_name,
                        (uint32_t)user_name_len, exts, (uint32_t)exts_len, validity, (uint32_t)validity_len,
                        c->selector, ca_pair + 2 * w, ca_serial, user_cert, &user_cert_len);
    if (r != 1) return fail(c->name, "issuing the user certificate", r);
    path_of(path, sizeof path, c->name, "ca.der");
    if ((r = write_bytes(path, ca_cert, ca_cert_len)) != 0) return fail(c->name, "writing the CA certificate", r);
    printf("  wrote %s (%u bytes)\n", path, (unsigned)ca_cert_len);
    path_of(path, sizeof path, c->name, "user.der");
    if ((r = write_bytes(path, user_cert, user_cert_len)) != 0)
        return fail(c->name, "writing the user certificate", r);
    printf("  wrote %s (%u bytes)\n", path, (unsigned)user_cert_len);

    step("check the user certificate with the CA certificate");
    if ((r = ZEL_Check_UserCert_by_CACert(user_cert, user_cert_len, ca_cert, ca_cert_len, c->selector)) != 1)
        return fail(c->name, "checking the user certificate", r);

    step("match the user certificate with the user's private key");
    if ((r = ZEL_Match_Pub_Pri_key(user_cert, user_cert_len, user_key, user_key_len, c->selector)) != 1)
        return fail(c->name, "matching the user key", r);

    step("write the user certificate and key as a PEM file");
    path_of(path, sizeof path, c->name, "user.pem");
    if ((r = Write_Cert_Key_Pem(path, user_cert, user_cert_len, user_key, user_key_len)) != 0)
        return fail(c->name, "writing the PEM file", r);
    printf("  wrote %s\n", path);

    step("write a PKCS#12 file with the CA certificate and a friendly name");
    path_of(path, sizeof path, c->name, "user.p12");
    r = ZEL_ParseX509ToP12(user_cert, user_cert_len, user_key, user_key_len, ca_cert, (uint16_t)ca_cert_len, path,
                           password, "device-0001", 2048, 2048);
    if (r != 1) return fail(c->name, "writing the PKCS#12 file", r);
    printf("  wrote %s\n", path);

    step("read the PKCS#12 file back and compare with the originals");
    unsigned char got_cert[2048], got_key[1024], got_ca[2048];
    uint16_t got_cert_len = 0, got_key_len = 0, got_ca_len = 0;
    r = ZEL_ParseP12ToX509(path, password, got_cert, &got_cert_len, got_key, &got_key_len, got_ca, &got_ca_len);
    if (r != 1) return fail(c->name, "reading the PKCS#12 file", r);
    if (got_cert_len != user_cert_len || memcmp(got_cert, user_cert, user_cert_len) != 0)
        return fail(c->name, "comparing the user certificate read back", -1);
    if (got_ca_len != ca_cert_len || memcmp(got_ca, ca_cert, ca_cert_len) != 0)
        return fail(c->name, "comparing the CA certificate read back", -1);
    if (got_key_len != user_key_len || memcmp(got_key, user_key, user_key_len) != 0)
        return fail(c->name, "comparing the private key read back", -1);
    printf("  certificates and key read back unchanged\n");

    /* The private scalars are no longer needed. */
    memset(ca_pair, 0, sizeof ca_pair);
    memset(user_pair, 0, sizeof user_pair);
    memset(got_key, 0, sizeof got_key);
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 2 || (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))) {
        fprintf(stderr, "usage: %s [output-directory]\n", argv[0]);
        return 2;
    }
    out_dir = argc == 2 ? argv[1] : ECPKI_DEMO_DEFAULT_DIR;
    if (mkdir(out_dir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "ecpki_demo: cannot create %s: %s\n", out_dir, strerror(errno));
        return 1;
    }
    if (choose_password() != 0) {
        fprintf(stderr, "ecpki_demo: no usable password (ECPKI_DEMO_PASSWORD too long, or no random source)\n");
        return 1;
    }
    printf("ecpki demo: writing into %s\n", out_dir);
    for (size_t i = 0; i < sizeof curves / sizeof curves[0]; ++i) {
        if (run_curve(&curves[i]) != 0) return 1;
    }
    printf("\nall steps succeeded\n");
    return 0;
}
