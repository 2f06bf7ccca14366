// SPDX-License-Identifier: Apache-2.0
// The PKCS#12 conversions must run on the small thread stacks of embedded
// hosts: each runs here on a thread whose whole stack is 64 KiB, and the
// test measures how much of it the call used.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ecpki.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::read_file;
using ecpki::test::temp_path;

constexpr size_t kStackSize = 64 * 1024;
constexpr uint8_t kPaint = 0xC5;

#if defined(__SANITIZE_ADDRESS__)
#define ECPKI_NO_ASAN __attribute__((no_sanitize_address))
#else
#define ECPKI_NO_ASAN
#endif

// A thread stack of exactly kStackSize bytes, painted before the thread
// starts so that the deepest byte written can be found after it ends, with
// an inaccessible page below it: an overflow faults instead of silently
// running into other memory.
class PaintedStack {
public:
    PaintedStack() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        map_size_ = page_ + kStackSize;
        void* p = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        map_ = static_cast<uint8_t*>(p);
        if (mprotect(map_, page_, PROT_NONE) != 0) return;
        stack_ = map_ + page_;
        std::memset(stack_, kPaint, kStackSize);
    }
    ~PaintedStack() {
        if (map_) munmap(map_, map_size_);
    }
    PaintedStack(const PaintedStack&) = delete;
    PaintedStack& operator=(const PaintedStack&) = delete;

    // Runs fn(arg) on a thread that has this stack; false when the thread
    // could not be made.
    bool run(void* (*fn)(void*), void* arg) {
        if (!stack_) return false;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        bool ok = pthread_attr_setstack(&attr, stack_, kStackSize) == 0;
        pthread_t thread;
        ok = ok && pthread_create(&thread, &attr, fn, arg) == 0;
        pthread_attr_destroy(&attr);
        return ok && pthread_join(thread, nullptr) == 0;
    }

    // Address of the deepest byte that changed since the stack was painted
    // (stacks grow down on both targets).
    ECPKI_NO_ASAN uintptr_t deepest() const {
        const volatile uint8_t* s = stack_;
        size_t i = 0;
        while (i < kStackSize && s[i] == kPaint) ++i;
        return reinterpret_cast<uintptr_t>(stack_) + i;
    }

private:
    size_t page_ = 0;
    size_t map_size_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* stack_ = nullptr;
};

// The fixtures sit beside this file.
std::string fixture(const char* name) {
    std::string dir = __FILE__;
    dir.erase(dir.rfind('/') + 1);
    return dir + name;
}

struct Conversion {
    Bytes cert = read_file(fixture("sm2_user_cert.der"));
    Bytes key = read_file(fixture("sm2_user_key.der"));
    Bytes ca = read_file(fixture("sm2_ca_cert.der"));
    std::string path = temp_path("stack.p12");
    const char* password = "stack-test";

    // Where each call started: an address in the thread function's frame.
    uintptr_t write_entry = 0;
    uintptr_t read_entry = 0;
    int write_result = 99;
    int read_result = 99;
    unsigned char cert_out[2048] = {};
    uint16_t cert_out_len = 0;
    unsigned char key_out[1024] = {};
    uint16_t key_out_len = 0;
    unsigned char ca_out[2048] = {};
    uint16_t ca_out_len = 0;
};

void* write_p12(void* arg) {
    auto* c = static_cast<Conversion*>(arg);
    c->write_entry = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    c->write_result = ZEL_ParseX509ToP12(c->cert.data(), static_cast<uint32_t>(c->cert.size()), c->key.data(),
                                         static_cast<uint32_t>(c->key.size()), c->ca.data(),
                                         static_cast<uint16_t>(c->ca.size()), c->path.c_str(), c->password,
                                         "stack test user", 0, 2048);
    return nullptr;
}

void* read_p12(void* arg) {
    auto* c = static_cast<Conversion*>(arg);
    c->read_entry = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    c->read_result = ZEL_ParseP12ToX509(c->path.c_str(), c->password, c->cert_out, &c->cert_out_len, c->key_out,
                                        &c->key_out_len, c->ca_out, &c->ca_out_len);
    return nullptr;
}

Bytes bytes(const unsigned char* p, uint16_t n) { return Bytes(p, p + n); }

// The largest form the writer makes (a CA certificate, a friendly name and a
// MAC iteration count), written and read back, each on its own 64 KiB
// thread; the log gets the stack each call used, from its caller's frame to
// the deepest byte written.
TEST(Stack, Pkcs12ConversionsRunOnA64KiBThreadStack) {
    Conversion c;
    ASSERT_EQ(c.cert.size(), 452u);
    ASSERT_EQ(c.key.size(), 121u);
    ASSERT_EQ(c.ca.size(), 442u);

    PaintedStack writer;
    ASSERT_TRUE(writer.run(write_p12, &c));
    ASSERT_EQ(c.write_result, 1);

    PaintedStack reader;
    ASSERT_TRUE(reader.run(read_p12, &c));
    ASSERT_EQ(c.read_result, 1);
    EXPECT_EQ(bytes(c.cert_out, c.cert_out_len), c.cert);
    EXPECT_EQ(bytes(c.key_out, c.key_out_len), c.key);
    EXPECT_EQ(bytes(c.ca_out, c.ca_out_len), c.ca);

    // Both calls ran on the painted stacks, below where they started (an
    // overflow would have faulted on the guard page).
    ASSERT_LT(writer.deepest(), c.write_entry);
    ASSERT_LT(reader.deepest(), c.read_entry);
    const uintptr_t write_use = c.write_entry - writer.deepest();
    const uintptr_t read_use = c.read_entry - reader.deepest();
    std::printf("stack use: ZEL_ParseX509ToP12 %lu bytes, ZEL_ParseP12ToX509 %lu bytes (of %zu)\n",
                static_cast<unsigned long>(write_use), static_cast<unsigned long>(read_use), kStackSize);
    RecordProperty("ZEL_ParseX509ToP12_stack_bytes", std::to_string(write_use));
    RecordProperty("ZEL_ParseP12ToX509_stack_bytes", std::to_string(read_use));
    std::remove(c.path.c_str());
}

}  // namespace
