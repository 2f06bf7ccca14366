// SPDX-License-Identifier: Apache-2.0
// The whole PKCS#12 reader, ZEL_ParseP12ToX509, on the input as a file. It
// runs twice: as given with the null password (which tries the null and the
// empty one), and with the MAC recomputed under a fixed password so that
// mutations behind the MAC reach the decryption and the bag readers. The
// file is a memory file opened through /proc/self/fd, one per process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ecpki.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

// The password of the seed files the corpus script writes.
constexpr char kPassword[] = "ecpki-fuzz";
// Recomputing the MAC costs a derivation of this many rounds at most; files
// with larger counts keep their MAC (and the reader refuses or derives them
// itself).
constexpr uint32_t kMaxFixIterations = 2048;

// One memory file per process, rewritten for every input.
const char* file_with(const unsigned char* bytes, size_t size) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("ecpki-fuzz-p12", 0);
        if (fd < 0) {
            char pattern[] = "/tmp/ecpki-fuzz-p12-XXXXXX";
            fd = mkstemp(pattern);
            if (fd < 0) ecpki::fuzz::fail("cannot create the input file");
            unlink(pattern);
        }
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size))
        ecpki::fuzz::fail("cannot write the input file");
    return path;
}

// A bounded walk over definite-length DER, enough to find the MacData parts.
struct Cursor {
    unsigned char* at;
    unsigned char* end;
    // Reads the header of the element at `at`: its content and total size.
    bool element(unsigned char*& content, size_t& length, size_t& total) const {
        if (end - at < 2) return false;
        size_t header = 2, n = at[1];
        if (n & 0x80) {
            const size_t octets = n & 0x7F;
            if (octets == 0 || octets > 2 || static_cast<size_t>(end - at) < 2 + octets) return false;
            n = 0;
            for (size_t i = 0; i < octets; ++i) n = n << 8 | at[2 + i];
            header += octets;
        }
        if (static_cast<size_t>(end - at) - header < n) return false;
        content = at + header;
        length = n;
        total = header + n;
        return true;
    }
    bool enter() {
        unsigned char* content;
        size_t length, total;
        if (!element(content, length, total)) return false;
        at = content;
        end = content + length;
        return true;
    }
    bool next(unsigned char*& content, size_t& length) {
        size_t total;
        if (!element(content, length, total)) return false;
        at += total;
        return true;
    }
};

// Replaces the MAC value of the file in `file` with the MAC of its
// AuthenticatedSafe under kPassword. False when the file is not shaped for it.
bool fix_mac(unsigned char* file, size_t size) {
    unsigned char version[10], type[32], mac[1024];
    static unsigned char safe[3072];
    uint32_t version_len, type_len, safe_len, mac_len;
    PfxFields pfx;
    UnPack_P12(file, static_cast<uint32_t>(size), version, &version_len, type, &type_len, safe, &safe_len, mac,
               &mac_len, pfx);
    if (pfx[2].start == nullptr || pfx[3].start == nullptr) return false;

    // MacData { DigestInfo { algorithm, digest }, salt, iterations DEFAULT 1 }
    Cursor mac_data{pfx[3].start, pfx[3].start + pfx[3].length};
    if (!mac_data.enter()) return false;
    Cursor digest_info = mac_data;
    unsigned char *skipped, *digest, *salt, *count = nullptr;
    size_t skipped_len, digest_len, salt_len, count_len = 0;
    if (!mac_data.next(skipped, skipped_len) || !digest_info.enter() || !digest_info.next(skipped, skipped_len) ||
        !digest_info.next(digest, digest_len) || digest_len != 20 || !mac_data.next(salt, salt_len))
        return false;
    if (mac_data.at < mac_data.end && !mac_data.next(count, count_len)) return false;
    const uint32_t iterations = count == nullptr ? 1 : chart_to_int(count, static_cast<int32_t>(count_len));
    if (count_len > 12 || iterations > kMaxFixIterations) return false;

    unsigned char value[20];
    uint32_t value_len = 0;
    if (Gen_Mac_key(pfx[2].start, pfx[2].length, salt, static_cast<uint32_t>(salt_len), kPassword, -1,
                    static_cast<int32_t>(iterations), value, &value_len) != 1 || value_len != 20)
        return false;
    std::memcpy(digest, value, 20);
    return true;
}

// Rooms as the header states them: certificates 2048, the key 300 (the
// form P8toP12_PriKey makes, which the library's key reader takes).
void read(const unsigned char* file, size_t size, const char* password) {
    Area cert("ZEL_ParseP12ToX509 cert", 2048), key("ZEL_ParseP12ToX509 key", 300),
        ca("ZEL_ParseP12ToX509 ca", 2048);
    constexpr uint16_t kUnset = 0xBEEF;
    uint16_t cert_len = 0, key_len = kUnset, ca_len = 0;
    const int r = ZEL_ParseP12ToX509(file_with(file, size), password, cert.data(), &cert_len, key.data(), &key_len,
                                     ca.data(), &ca_len);
    expect(r == 1 || r == 0, "ZEL_ParseP12ToX509 gave an undocumented result");
    cert.check_length(cert_len);
    ca.check_length(ca_len);
    if (r != 1) {
        // A failure leaves the key outputs untouched, whichever step failed.
        expect(key.untouched() && key_len == kUnset, "ZEL_ParseP12ToX509 failed and wrote the key outputs");
        return;
    }
    key.check_length(key_len);
    // The certificates are handed back as the bags hold them, unchecked, but
    // a success always has a user certificate; the key must be one the
    // library reads.
    expect(cert_len > 0, "ZEL_ParseP12ToX509 succeeded without a user certificate");
    ecpki::fuzz::Input made(key.data(), key_len);
    P12PrivateKeyFields fields;
    expect(Unpack_P12_PrivateKey(made.data(), made.size32(), fields) == 1,
           "ZEL_ParseP12ToX509 returned a key the library's key reader refuses");
}

}  // namespace

ECPKI_FUZZ_TARGET(p12_file) {
    // The reader refuses files above 4096 bytes; a little beyond shows that.
    if (size > 4200) return 0;
    ecpki::fuzz::Input file(data, size);
    read(file.data(), size, nullptr);
    if (fix_mac(file.data(), size)) read(file.data(), size, kPassword);
    return 0;
}
