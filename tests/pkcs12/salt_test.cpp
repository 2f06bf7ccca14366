// SPDX-License-Identifier: Apache-2.0
// The salt generator: output sizes, the seed/date-vector construction over
// its seed blocks, the mixing of the seed words, the operating system's
// random source beneath it, and salts drawn by processes started together.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <set>

#include "child_process.h"
#include "ecpki.h"
#include "p12_test_util.h"
#include "pkcs12/pbe_internal.h"
#include "test_util.h"

namespace {

using ecpki::pkcs12::generate;
using ecpki::pkcs12::gen_seed_1;
using ecpki::pkcs12::kSeedDraws;
using ecpki::pkcs12::mix_seed;
using ecpki::pkcs12::seed_counter_value;
using namespace ecpki::test;
using namespace ecpki::test::p12;

// EVP_Digest hashes in one call and fills all 32 bytes of `out`, the length of a SHA-256 digest.
// The tests use this as their reference for both the generator and hash_byte_1, so it must not be
// built on either of them.
Bytes sha256(const Bytes& b) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// Both inputs must hold at least 32 bytes, since the loop reads exactly that many from each.
Bytes xor32(const Bytes& a, const Bytes& b) {
    Bytes out(32);
    for (size_t i = 0; i < 32; ++i) out[i] = a[i] ^ b[i];
    return out;
}

// Seed blocks handed out one per request; a request at `fail_at` (or past
// the end) fails.
struct Script {
    std::vector<Bytes> blocks;
    // `used` never gets this high, so by default only the end of `blocks` makes a request fail.
    size_t fail_at = SIZE_MAX;
    size_t used = 0;
};

// The seed source handed to generate(), with the Script as its `context`. A failed request leaves
// `used` alone, so the count afterwards is the number of blocks really handed out. The copy keeps
// the block's bytes in memory order, whatever the host's byte order, which lets the model hash the
// same bytes.
int scripted(void* context, uint32_t words[8]) {
    auto& s = *static_cast<Script*>(context);
    if (s.used == s.fail_at || s.used >= s.blocks.size()) return -1;
    std::memcpy(words, s.blocks[s.used++].data(), 32);
    return 0;
}

Script patterned_blocks(size_t n) {
    Script s;
    for (size_t k = 0; k < n; ++k) {
        Bytes b(32);
        // The cast keeps the value modulo 256. Block 0 starts 1, 8, 15 and block 1 starts 60, 67,
        // 74; the eight blocks the tests ask for all differ, so a skipped or reused block changes
        // the output.
        for (size_t i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(k * 59 + i * 7 + 1);
        s.blocks.push_back(b);
    }
    return s;
}

// V = first block; per output block: I = H(DT), R = H(V ^ I), V = H(R ^ I)
// after whole blocks only.
Bytes model_random(const std::vector<Bytes>& blocks, size_t n) {
    // For 70 bytes, block 0 becomes V and blocks 1 to 3 are the date vectors, giving 32 + 32 + 6
    // bytes. at() throws if the list runs out, so a short script cannot pass unnoticed.
    Bytes V = blocks.at(0), out;
    size_t next = 1;
    while (out.size() < n) {
        const Bytes I = sha256(blocks.at(next++));
        const Bytes R = sha256(xor32(V, I));
        const size_t take = std::min<size_t>(32, n - out.size());
        out.insert(out.end(), R.begin(), R.begin() + static_cast<long>(take));
        V = sha256(xor32(R, I));
    }
    return out;
}

TEST(GenRandom, WritesExactlyTheBytesAskedFor) {
    // The sizes lie on both sides of the 32-byte digest, where writing whole digests would run
    // past the end of the buffer.
    for (uint32_t n : {0u, 1u, 8u, 31u, 32u, 33u, 64u, 100u}) {
        SCOPED_TRACE(n);
        Guarded out(n);
        ASSERT_EQ(gen_random_1(out.data(), n), 0);
        EXPECT_TRUE(out.guards_intact());
        // A single random byte may equal the old one by chance, so a change is demanded only from
        // 8 bytes up, where that is practically impossible.
        if (n >= 8) EXPECT_FALSE(out.untouched());
    }
    // A null buffer is accepted only together with a length of 0.
    EXPECT_EQ(gen_random_1(nullptr, 0), 0);
    EXPECT_EQ(gen_random_1(nullptr, 8), -1);
}

TEST(GenRandom, FollowsTheSeedAndDateVectorConstruction) {
    for (uint32_t n : {0u, 8u, 32u, 33u, 70u}) {
        SCOPED_TRACE(n);
        Script s = patterned_blocks(8);
        Guarded out(n);
        ASSERT_EQ(generate(out.data(), n, scripted, &s), 0);
        EXPECT_EQ(out.contents(), model_random(s.blocks, n));
        EXPECT_TRUE(out.guards_intact());
        // One block for V and one per (partial) output block.
        EXPECT_EQ(s.used, 1 + (n + 31) / 32);
    }
}

TEST(GenRandom, AFailingSeedSourceClearsTheOutputAndFails) {
    // A 40-byte request needs three blocks, so the failure falls on V, on the first date vector,
    // or on the second one. In the last case 32 bytes of output have already been made, and they
    // must be cleared too.
    for (size_t fail_at : {0u, 1u, 2u}) {
        SCOPED_TRACE(fail_at);
        Script s = patterned_blocks(8);
        s.fail_at = fail_at;
        Guarded out(40);
        EXPECT_EQ(generate(out.data(), 40, scripted, &s), -1);
        EXPECT_EQ(out.contents(), Bytes(40, 0)) << "no partial or stale output is left to be used as a salt";
        EXPECT_TRUE(out.guards_intact());
    }
}

TEST(GenRandom, CallsWithinOneSecondDiffer) {
    Bytes a(8), b(8);
    const int32_t c = seed_counter_value();
    ASSERT_EQ(gen_random_1(a.data(), 8), 0);
    ASSERT_EQ(gen_random_1(b.data(), 8), 0);
    EXPECT_NE(a, b);
    // Each 8-byte request takes two seed blocks, and each block moves the counter by 24, so two
    // requests make 2 * 2 * 24 = 96. The exact figure holds only while nothing else in the process
    // draws seeds in between.
    EXPECT_EQ(seed_counter_value() - c, 96);
    // An empty request still draws its seed.
    ASSERT_EQ(gen_random_1(a.data(), 0), 0);
    // The empty request takes one block, the one for V: 96 + 24 = 120.
    EXPECT_EQ(seed_counter_value() - c, 120);
}

TEST(GenRandom, LeavesTheHostsRandSequenceAlone) {
    // std::rand has one hidden state per process, and the same seed repeats the same sequence. If
    // the generator called rand or srand, the last three interleaved values would differ from the
    // undisturbed run.
    int alone[6], interleaved[6];
    std::srand(12345);
    for (int& r : alone) r = std::rand();
    std::srand(12345);
    for (int i = 0; i < 3; ++i) interleaved[i] = std::rand();
    uint8_t salt[40];
    ASSERT_EQ(gen_random_1(salt, sizeof salt), 0);
    for (int i = 3; i < 6; ++i) interleaved[i] = std::rand();
    EXPECT_TRUE(std::equal(alone, alone + 6, interleaved));
}

TEST(MixSeed, KnownWords) {
    // Hand-computed: x = (draw ^ time) + 3c + (c >> 1), w = 1 | x0 | x1 << 11 | x2 << 22.
    const uint32_t zeros[kSeedDraws] = {};
    uint32_t words[8];
    mix_seed(zeros, 0, 0, words);
    // Each word takes three counter values in a row, here 0, 1 and 2. The terms are 1, 3 << 11 =
    // 0x1800 and 7 << 22 = 0x01C00000.
    EXPECT_EQ(words[0], 0x01C01801u);  // x = 0, 3, 7
    mix_seed(zeros, 0, -2, words);
    // The first term is 3 * -2 + (-2 >> 1) = -6 - 1 = -7, which is 0xFFFFFFF9 as an unsigned word.
    EXPECT_EQ(words[0], 0xFFFFFFF9u);  // x = -7, -4, 0: the shift keeps the sign
    // The second word carries on three counter steps later, at 1, 2 and 3; the last gives 9 + 1 =
    // 10.
    EXPECT_EQ(words[1], 0x02803803u);  // x = 3, 7, 10
    mix_seed(zeros, 0xFFFFFFFFu, 0, words);
    EXPECT_EQ(words[0], 0xFFFFFFFFu);  // the time reaches every bit
    // The counter wraps as two's complement.
    mix_seed(zeros, 0, INT32_MAX, words);
    // Only the low bit is checked, because the constant 1 in the formula sets it whatever the
    // wrapped terms add.
    for (uint32_t w : words) EXPECT_EQ(w & 1u, 1u) << std::hex << w;
}

TEST(GenSeed, WordsAreOddFreshAndTheCounterAdvancesBy24) {
    // Equal seeds collapse into one element, so a final size of 4 shows that all four differ.
    std::set<Bytes> seen;
    for (int call = 0; call < 4; ++call) {
        const int32_t c = seed_counter_value();
        uint32_t words[8];
        ASSERT_EQ(gen_seed_1(words), 0);
        EXPECT_EQ(seed_counter_value() - c, 24);
        for (uint32_t w : words) EXPECT_EQ(w & 1u, 1u) << std::hex << w;
        const auto* p = reinterpret_cast<const uint8_t*>(words);
        seen.insert(Bytes(p, p + 32));
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(HashByte, RequestHasTheDocumentedLayout) {
    // With 8-byte pointers the fields sit at 0, 8, 16 and 20, with padding after `type`, and the
    // size is 24. With 4-byte pointers they sit at 0, 4, 8 and 12, and the size is 16.
    const size_t ptr = sizeof(void*);
    EXPECT_EQ(offsetof(HashDesc, type), 0u);
    EXPECT_EQ(offsetof(HashDesc, data), ptr);
    EXPECT_EQ(offsetof(HashDesc, reserved), 2 * ptr);
    EXPECT_EQ(offsetof(HashDesc, length), 2 * ptr + 4);
    EXPECT_EQ(sizeof(HashDesc), ptr == 8 ? 24u : 16u);
}

TEST(HashByte, ServesSha256Only) {
    unsigned char data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i);
    HashDesc desc{1, data, 0, 40};
    Guarded out(32);
    EXPECT_EQ(hash_byte_1(&desc, out.data()), 32);
    EXPECT_EQ(out.contents(), sha256(Bytes(data, data + 40)));
    EXPECT_TRUE(out.guards_intact());

    // Null data is valid when the length is 0 and gives the digest of the empty message; null data
    // with length 40, further down, is refused.
    HashDesc empty{1, nullptr, 0, 0};
    EXPECT_EQ(hash_byte_1(&empty, out.data()), 32);
    EXPECT_EQ(out.contents(), sha256({}));

    // A refusal returns 0 instead of the digest length and must not write. One buffer serves all
    // the refused calls, so a single check at the end covers them.
    Guarded untouched(32);
    for (uint32_t type : {0u, 2u, 0xFFFFFFFFu}) {
        HashDesc other{type, data, 0, 40};
        EXPECT_EQ(hash_byte_1(&other, untouched.data()), 0);
    }
    HashDesc dangling{1, nullptr, 0, 40};
    EXPECT_EQ(hash_byte_1(&dangling, untouched.data()), 0);
    EXPECT_TRUE(untouched.untouched());
}

TEST(EccTime, ReturnsAndStoresTheCurrentTime) {
    // The clock may tick between any two calls, so the result is held between two readings instead
    // of being compared with one.
    const time_t before = std::time(nullptr);
    time_t stored = 0;
    const time_t now = ecc_time_1(&stored);
    EXPECT_EQ(stored, now);
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
    EXPECT_GE(ecc_time_1(nullptr), now);
}

// --- Processes started together ---------------------------------------

// Runs `draw` in `n` children released at the same moment; each hands back
// `size` bytes through its own pipe.
std::vector<Bytes> together(int n, size_t size, const std::function<bool(int child, uint8_t* out)>& draw) {
    // Every child waits here until all have been spawned, so that their draws overlap as closely
    // as possible.
    StartLine start;
    std::vector<pid_t> pids;
    std::vector<int> reads;
    for (int i = 0; i < n; ++i) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        // `fds` is captured by value because the array belongs to this round of the loop. The
        // child's exit code tells what went wrong: 1 for a failed draw, 2 for a short write.
        pids.push_back(spawn([&, i, fds] {
            ::close(fds[0]);
            start.wait();
            Bytes out(size);
            if (!draw(i, out.data())) return 1;
            return ::write(fds[1], out.data(), size) == static_cast<ssize_t>(size) ? 0 : 2;
        }));
        ::close(fds[1]);
        // The parent gives up its write end before the next spawn. If it stayed open, a child that
        // died early would never show as end of file, and the read below would hang.
        reads.push_back(fds[0]);
    }
    start.release();
    std::vector<Bytes> results;
    for (int i = 0; i < n; ++i) {
        Bytes got(size);
        size_t have = 0;
        // A pipe may deliver fewer bytes than asked for, so reading goes on until the size is
        // reached, or until end of file or an error.
        while (have < size) {
            const ssize_t r = ::read(reads[i], got.data() + have, size - have);
            if (r <= 0) break;
            have += static_cast<size_t>(r);
        }
        ::close(reads[i]);
        // Waiting comes after reading: a child whose output overfilled the pipe would block in
        // write(), and waiting for it first would deadlock.
        EXPECT_EQ(wait_child(pids[i]), 0) << "child " << i;
        EXPECT_EQ(have, size) << "child " << i;
        results.push_back(got);
    }
    return results;
}

TEST(SaltsAcrossProcesses, ChildrenStartedTogetherDrawDifferentSalts) {
    for (int n : {2, 8}) {
        SCOPED_TRACE(n);
        // Three 8-byte salts per child, as one PKCS#12 file draws them.
        const auto drawn = together(n, 24, [](int, uint8_t* out) {
            for (int k = 0; k < 3; ++k)
                if (gen_random_1(out + 8 * k, 8) != 0) return false;
            return true;
        });
        std::set<Bytes> salts;
        for (const Bytes& d : drawn)
            for (size_t k = 0; k < 3; ++k) salts.insert(Bytes(d.begin() + 8 * k, d.begin() + 8 * (k + 1)));
        // Salts must differ within a child as well as between children: 6 distinct values for two
        // children, 24 for eight.
        EXPECT_EQ(salts.size(), 3u * n);
    }
}

// The three salts of a written file: certificate bag, key bag, MAC.
struct FileSalts {
    Bytes cert, key, mac;
};

FileSalts salts_of(const Bytes& file) {
    // Each path lists zero-based child positions in the DER tree. {1, 1, 0} goes through the PFX's
    // second field to the octet string that holds the authenticated safe. The longer paths expect
    // the encrypted certificates first and the key bag second, so they depend on the order in
    // which the writer puts them.
    const Bytes as = content(file, path(file, {1, 1, 0}));
    return FileSalts{content(as, path(as, {0, 1, 0, 1, 1, 1, 0})), content(as, path(as, {1, 1, 0, 0, 0, 1, 0, 0, 1, 0})),
                     content(file, path(file, {2, 1}))};
}

TEST(SaltsAcrossProcesses, FilesWrittenTogetherHaveTheirOwnSaltsAndKeyBagKeys) {
    const Sm2Fixtures sm2;
    const Ecc192Fixtures ecc;
    constexpr uint32_t kIterations = 2048;
    for (int n : {2, 8}) {
        SCOPED_TRACE(n);
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) paths.push_back(temp_path("together.p12"));
        // Two different keys (alternating), one password, one moment.
        together(n, 1, [&](int i, uint8_t* out) {
            // With eight children, four share each key and certificate, so only the random parts
            // can make their files differ.
            const Bytes& cert = i % 2 == 0 ? sm2.cert : ecc.cert;
            const Bytes& key = i % 2 == 0 ? sm2.key : ecc.key;
            *out = static_cast<uint8_t>(i);
            // The byte sent back carries no result; the test looks at the child's exit code and
            // the file it leaves.
            return !write_p12(paths[i], cert, key, nullptr, "pw", nullptr, kIterations).empty();
        });
        std::set<Bytes> salts, files, key_bag_secrets;
        for (const std::string& p : paths) {
            const Bytes file = read_file(p);
            files.insert(file);
            const FileSalts s = salts_of(file);
            salts.insert({s.cert, s.key, s.mac});
            uint8_t key[24], iv[8];
            // The key bag's 24-byte key (purpose 1) and 8-byte IV (purpose 2) are derived again
            // from the salt found in the file. The iteration count must be the one given to
            // write_p12.
            ASSERT_EQ(pass_gen_key("pw", -1, s.key.data(), 8, kIterations, 1, key, 24), 1);
            ASSERT_EQ(pass_gen_key("pw", -1, s.key.data(), 8, kIterations, 2, iv, 8), 1);
            key_bag_secrets.insert(Bytes(key, key + 24));
            key_bag_secrets.insert(Bytes(iv, iv + 8));
            EXPECT_EQ(read_p12(p, "pw", false).result, 1);
            std::remove(p.c_str());
        }
        EXPECT_EQ(files.size(), static_cast<size_t>(n));
        EXPECT_EQ(salts.size(), 3u * n);
        EXPECT_EQ(key_bag_secrets.size(), 2u * n) << "every key bag has its own triple-DES key and IV";
    }
}

// --- Without the system's random source ----------------------------------

// Makes getrandom() fail as on a kernel without it. False where no filter
// can be installed (qemu-user refuses them). The filter looks at syscall
// numbers only, which is enough in a child that makes no foreign-ABI calls.
bool refuse_getrandom() {
#if defined(__NR_getrandom)
    // The program loads the syscall number and compares it. On a match it falls through to the
    // ENOSYS result; otherwise it skips one instruction and allows the call.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without privileges the kernel takes a filter only after no_new_privs is set, hence the
    // order. Neither step can be undone, so this belongs in a child process.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
    return false;
#endif
}

// Hides /dev behind an empty file system in a mount namespace of this
// process alone. False without the privilege to do so.
bool hide_dev() {
    // The mounts are made private before tmpfs goes over /dev; on a system with shared mounts the
    // change would otherwise spread to the host.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0;
}

TEST(SystemSource, FallsBackToDevUrandomWithoutGetrandom) {
    const int code = run_in_child([] {
        if (!refuse_getrandom()) return kChildSkipped;
        uint8_t probe[8];
        // A direct call proves that the filter works, so the salts drawn next cannot have come
        // from getrandom().
        if (::getrandom(probe, sizeof probe, 0) >= 0 || errno != ENOSYS) return 1;  // the filter holds
        Bytes a(40, 0), b(40, 0);
        if (gen_random_1(a.data(), 40) != 0 || gen_random_1(b.data(), 40) != 0) return 2;
        return a != b && a != Bytes(40, 0) ? 0 : 3;
    });
    if (code == kChildSkipped) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(code, 0);
}

TEST(SystemSource, WithNoSourceNoSaltAndNoFile) {
    // The fixtures and both paths are made in the parent, while /dev is still there and so that
    // the parent can inspect the files after the child has ended.
    const Sm2Fixtures sm2;
    const std::string fresh = temp_path("no-source.p12"), existing = temp_path("no-source-old.p12");
    const Bytes old_content(300, 0x3C);
    write_file(existing, old_content);
    const int code = run_in_child([&] {
        if (!refuse_getrandom() || !hide_dev()) return kChildSkipped;
        const int32_t counter = seed_counter_value();
        Guarded out(16);
        if (gen_random_1(out.data(), 16) != -1) return 1;
        if (out.contents() != Bytes(16, 0) || !out.guards_intact()) return 2;
        // A failed draw must not use up counter values.
        if (seed_counter_value() != counter) return 3;
        // A plain file in the device's place is no source either.
        write_file("/dev/urandom", Bytes(64, 0));
        if (gen_random_1(out.data(), 16) != -1) return 4;
        if (!write_p12(fresh, sm2.cert, sm2.key, nullptr, "pw", nullptr).empty() ||
            !write_p12(existing, sm2.cert, sm2.key, nullptr, "pw", nullptr).empty())
            return 5;
        return 0;
    });
    if (code == kChildSkipped) GTEST_SKIP() << "needs a seccomp filter and a mount namespace (root, not under qemu-user)";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(exists(fresh));
    // The failed write must leave the earlier file byte for byte as it was, not truncated or
    // replaced.
    EXPECT_EQ(read_file(existing), old_content);
    std::remove(existing.c_str());
}

}  // namespace
