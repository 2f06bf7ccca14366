/*
 * The library's main job, end to end, on both curves: issue a CA and a user
 * certificate, check them, and package the user's certificate and key as a
 * PEM file and as a password-protected PKCS#12 file that is read back.
 *
 * Usage: ecpki_demo [output-directory]
 * The PKCS#12 password is taken from the environment variable
 * ECPKI_DEMO_PASSWORD; without it a random one is made for this run.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "ecpki.h"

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

static void path_of(char *buf, size_t size, const char *curve, const char *file) {
    snprintf(buf, size, "%s/%s-%s", out_dir, curve, file);
}

static int write_bytes(const char *path, const unsigned char *bytes, uint32_t len) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) return -1;
    size_t n = fwrite(bytes, 1, len, f);
    return fclose(f) == 0 && n == len ? 0 : -1;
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
    uint32_t ca_name_len = 0, user_name_len = 0, validity_len = 0;
    unsigned char ext[128], exts[160];
    uint32_t ext_len = 0, exts_len = 0;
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
    if ((r = write_bytes(path, ca_key, ca_key_len)) != 0) return fail(c->name, "writing the CA private key", r);
    printf("  wrote %s (%u bytes)\n", path, (unsigned)ca_key_len);

    step("make the names, the validity and the extensions");
    if ((r = Total_Name_Info_X509("example", "CN", "Example Org", "Devices", "Example CA", ca_name, &ca_name_len)) != 1)
        return fail(c->name, "encoding the CA name", r);
    if ((r = Total_Name_Info_X509("example", "CN", "Example Org", "Devices", "device-0001", user_name,
                                  &user_name_len)) != 1)
        return fail(c->name, "encoding the user name", r);
    if ((r = Time_Info_X509("20260101000000Z", "20361231235959Z", validity, &validity_len)) != 1)
        return fail(c->name, "encoding the validity", r);
    /* A comment extension: its value is the text itself, as the library encodes it. */
    ExtenObj comment;
    if ((r = Creat_Exten_Obj(&comment, "2.16.840.1.113730.1.13", 0)) != 1)
        return fail(c->name, "preparing the extension", r);
    if ((r = Exten_Info_X509(&comment, "issued by the ecpki demo", ext, &ext_len)) != 1)
        return fail(c->name, "encoding the extension", r);
    if ((r = Total_Exten_Info_X509(ext, ext_len, exts, &exts_len)) != 1)
        return fail(c->name, "encoding the extensions", r);
    /* The CA also says that it is one: basicConstraints { cA TRUE }, a
     * ready-made Extension element placed before the comment. */
    static const unsigned char ca_constraints[] = {0x30, 0x0C, 0x06, 0x03, 0x55, 0x1D, 0x13, 0x04,
                                                   0x05, 0x30, 0x03, 0x01, 0x01, 0xFF};
    unsigned char ca_ext[sizeof ca_constraints + sizeof ext], ca_exts[sizeof ca_ext + 8];
    uint32_t ca_exts_len = 0;
    memcpy(ca_ext, ca_constraints, sizeof ca_constraints);
    memcpy(ca_ext + sizeof ca_constraints, ext, ext_len);
    if ((r = Total_Exten_Info_X509(ca_ext, (uint32_t)(sizeof ca_constraints + ext_len), ca_exts, &ca_exts_len)) != 1)
        return fail(c->name, "encoding the CA extensions", r);

    step("issue the self-signed CA certificate (the library prints what it signs)");
    r = ZEL_Create_X509(2, ca_serial, ca_pair, (uint32_t)(2 * w), ca_name, ca_name_len, ca_name, ca_name_len, ca_exts,
                        ca_exts_len, validity, validity_len, c->selector, ca_pair + 2 * w, ca_serial, ca_cert,
                        &ca_cert_len);
    if (r != 1) return fail(c->name, "issuing the CA certificate", r);

    step("issue the user certificate under the CA");
    r = ZEL_Create_X509(2, user_serial, user_pair, (uint32_t)(2 * w), ca_name, ca_name_len, user_name,
                        user_name_len, exts, exts_len, validity, validity_len, c->selector, ca_pair + 2 * w,
                        ca_serial, user_cert, &user_cert_len);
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
