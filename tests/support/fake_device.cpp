// SPDX-License-Identifier: Apache-2.0
// The scriptable fake crypto device: the five device calls answer as a test
// sets them and record what they receive.
#include "fake_device.h"

#include <cstring>

namespace ecpki::test {
namespace {

// Stands in for a crypto device: the extern "C" calls do no cryptography and share one FakeDevice.
// Each call takes its scripted answer, copies its arguments into a FakeCallRecord, fills any
// outputs, then stores the record and returns the answer. Tests script results through answer and
// answer_next and read the records through calls, count and last. The mutex guards the answers and
// records, but the calls read output fields such as handle and signature without it, so set those
// before calls run in parallel.
size_t index_of(DeviceCall call) { return static_cast<size_t>(call); }

bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// The message arguments of sign and verify.
void record_message(FakeCallRecord& r, void* handle, uint32_t algorithm, const unsigned char* data,
                    uint32_t data_len, const unsigned char* id, uint32_t id_len) {
    r.handle = handle;
    r.algorithm = algorithm;
    r.data_ptr = data;
    r.data_len = data_len;
    // The bytes are copied besides the pointer, so a test can check them after the caller's buffer
    // is gone. For a null pointer the copy stays empty while data_len still shows what was passed.
    if (data != nullptr) r.data.assign(data, data + data_len);
    r.id_ptr = id;
    r.id_len = id_len;
    if (id != nullptr) r.id.assign(id, id + id_len);
}

}  // namespace

// Counts up from first and wraps to 0 after 0xFF.
void fill_pattern(unsigned char* p, size_t n, unsigned char first) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(first + i);
}

// Drops all scripted answers and records and makes 0, the success answer, the standing one for
// every call.
void FakeDevice::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : standing_) s = 0;
    for (auto& q : queued_) q.clear();
    calls_.clear();
    // This code only hands the handle out and records it; nothing here dereferences it, so it
    // needs no real object behind it.
    handle = reinterpret_cast<void*>(uintptr_t{0x5E55});
    std::memset(&signature, 0, sizeof signature);
    // Each field's pattern starts at a different value, so swapped or shifted halves show up in a
    // comparison. The memset before it clears whatever the patterns do not cover.
    fill_pattern(signature.r, sizeof signature.r, 0x01);
    fill_pattern(signature.s, sizeof signature.s, 0x41);
    std::memset(&generated_pub, 0, sizeof generated_pub);
    std::memset(&generated_priv, 0, sizeof generated_priv);
    fill_pattern(generated_pub.x, sizeof generated_pub.x, 0x10);
    fill_pattern(generated_pub.y, sizeof generated_pub.y, 0x50);
    fill_pattern(generated_priv.k, sizeof generated_priv.k, 0xA0);
    write_outputs_on_failure = true;
}

// Sets the lasting answer, which applies whenever no queued one is left for this call.
void FakeDevice::answer(DeviceCall call, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    standing_[index_of(call)] = result;
}

void FakeDevice::answer_next(DeviceCall call, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_[index_of(call)].push_back(result);
}

// Queued answers go first, oldest first, and each is used once. With a standing 0 and
// answer_next(sign, 5), two sign calls get 5 and then 0.
int FakeDevice::take_answer(DeviceCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = queued_[index_of(call)];
    if (queue.empty()) return standing_[index_of(call)];
    const int result = queue.front();
    queue.pop_front();
    return result;
}

// The device calls come here last, so records are in order of completion, not of entry.
void FakeDevice::record(FakeCallRecord r) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(r));
}

// Returns a copy taken under the lock, so later calls do not change what the test is looking at.
std::vector<FakeCallRecord> FakeDevice::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t FakeDevice::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

size_t FakeDevice::count(DeviceCall call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& r : calls_) n += r.call == call ? 1 : 0;
    return n;
}

// Searches from the newest record back. When there is none, the result carries the answer -9999 as
// a marker instead of throwing.
FakeCallRecord FakeDevice::last(DeviceCall call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (it->call == call) return *it;
    }
    FakeCallRecord none;
    none.call = call;
    none.answer = -9999;
    return none;
}

// Created on first use and shared by the whole process, so scripted answers and records carry over
// between tests until reset is called.
FakeDevice& fake_device() {
    static FakeDevice device;
    return device;
}

}  // namespace ecpki::test

using namespace ecpki::test;

extern "C" int ZEL_OpenSession(void** handle_out, const EccCurveParams* params, uint32_t mode) {
    auto& dev = fake_device();
    FakeCallRecord r;
    r.call = DeviceCall::open;
    r.answer = dev.take_answer(DeviceCall::open);
    r.handle_out_null = handle_out == nullptr;
    r.params_null = params == nullptr;
    r.mode = mode;
    if (params != nullptr) r.params = *params;
    // The handle is written only on success; write_outputs_on_failure has no effect here, so after
    // a failure the caller's variable keeps its old value.
    if (r.answer == 0 && handle_out != nullptr) {
        *handle_out = dev.handle;
        r.handle = dev.handle;
    }
    // Saved first because r is moved from on the next line.
    const int answer = r.answer;
    dev.record(std::move(r));
    return answer;
}

// Accepts any handle, null included, and only records it; matching it to an open session is up to
// the test.
extern "C" int ZEL_CloseSession(void* handle) {
    auto& dev = fake_device();
    FakeCallRecord r;
    r.call = DeviceCall::close;
    r.answer = dev.take_answer(DeviceCall::close);
    r.handle = handle;
    const int answer = r.answer;
    dev.record(std::move(r));
    return answer;
}

extern "C" int ZEL_ExternalSignHash_ECC(void* handle, uint32_t algorithm, const EccDevicePrivateKey* key,
                                        const unsigned char* data, uint32_t data_len, const unsigned char* id,
                                        uint32_t id_len, EccDeviceSignature* sig) {
    auto& dev = fake_device();
    FakeCallRecord r;
    r.call = DeviceCall::sign;
    r.answer = dev.take_answer(DeviceCall::sign);
    record_message(r, handle, algorithm, data, data_len, id, id_len);
    if (key != nullptr) r.priv = *key;
    if (sig != nullptr) {
        // The caller's record is captured and checked for zeros before it is overwritten, which
        // shows whether the caller cleared it first.
        r.sig = *sig;
        r.out_records_zeroed = all_zero(sig, sizeof *sig);
        // A failing call may still fill the output, so a test can check that the caller does not
        // use it.
        if (r.answer == 0 || dev.write_outputs_on_failure) *sig = dev.signature;
    }
    const int answer = r.answer;
    dev.record(std::move(r));
    return answer;
}

// The signature is recorded but not checked; the scripted answer alone decides whether it counts
// as valid.
extern "C" int ZEL_ExternalVerifyHash_ECC(void* handle, uint32_t algorithm, const EccDevicePublicKey* key,
                                          const unsigned char* data, uint32_t data_len, const unsigned char* id,
                                          uint32_t id_len, const EccDeviceSignature* sig) {
    auto& dev = fake_device();
    FakeCallRecord r;
    r.call = DeviceCall::verify;
    r.answer = dev.take_answer(DeviceCall::verify);
    record_message(r, handle, algorithm, data, data_len, id, id_len);
    if (key != nullptr) r.pub = *key;
    if (sig != nullptr) r.sig = *sig;
    const int answer = r.answer;
    dev.record(std::move(r));
    return answer;
}

extern "C" int SDF_GenerateKeyPair_ECC(void* handle, uint32_t algorithm, uint32_t key_bits,
                                       EccDevicePublicKey* pub, EccDevicePrivateKey* priv) {
    auto& dev = fake_device();
    FakeCallRecord r;
    r.call = DeviceCall::generate;
    r.answer = dev.take_answer(DeviceCall::generate);
    r.handle = handle;
    r.algorithm = algorithm;
    r.key_bits = key_bits;
    // Must be worked out before the outputs are written below. It is true only when both records
    // are given and both are entirely zero.
    r.out_records_zeroed = pub != nullptr && priv != nullptr && all_zero(pub, sizeof *pub) &&
                           all_zero(priv, sizeof *priv);
    // The same prepared pair is copied out at each call, and key_bits does not change it.
    if (r.answer == 0 || dev.write_outputs_on_failure) {
        if (pub != nullptr) *pub = dev.generated_pub;
        if (priv != nullptr) *priv = dev.generated_priv;
    }
    const int answer = r.answer;
    dev.record(std::move(r));
    return answer;
}
