// SPDX-License-Identifier: Apache-2.0
// A scriptable fake crypto device for tests that drive the library through
// the device interface. Linked only into *_fake_test.cpp executables, where
// it defines the five device calls in place of the software device.
//
// Use:
//   FakeDevice& dev = fake_device();
//   dev.reset();                               // in each test's set-up
//   dev.answer(DeviceCall::sign, 5);           // every sign call returns 5
//   dev.answer_next(DeviceCall::verify, 3);    // the next verify returns 3, later ones the standing answer
//   fill_pattern(dev.signature.r, 64, 0x81);   // what sign writes: 81 82 83 ...
//   ... call the library ...
//   dev.count(DeviceCall::sign)                // how many sign calls arrived
//   dev.last(DeviceCall::sign)->id             // what the last sign call received
//
// Every call is recorded, in order, with copies of what it was handed. After
// reset() every call answers 0, a successful open stores `handle`, sign
// writes `signature`, and key generation writes `generated_pub` and
// `generated_priv`. Sign and key generation write their outputs whatever
// they answer (a real device may leave garbage behind on failure), so a
// test of a failure path shows that the library copies nothing on failure;
// set `write_outputs_on_failure` to false to write only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "crypto_device.h"

namespace ecpki::test {

enum class DeviceCall { open, close, sign, verify, generate };

// What one device call received. Fields that a call does not take stay zero.
struct FakeCallRecord {
    DeviceCall call = DeviceCall::open;
    int answer = 0;                 // what the fake returned
    void* handle = nullptr;         // the handle passed in (open: the one it stored, or null)
    bool handle_out_null = false;   // open: the handle address was null
    bool params_null = false;       // open: the parameter block pointer was null
    uint32_t mode = 0;              // open: the trailing constant
    EccCurveParams params{};        // open: the parameter block
    uint32_t algorithm = 0;         // sign, verify, generate
    uint32_t key_bits = 0;          // generate: the key bits argument
    EccDevicePrivateKey priv{};     // sign: the private-key record
    EccDevicePublicKey pub{};       // verify: the public-key record
    EccDeviceSignature sig{};       // verify: the signature record; sign: the record as handed in
    const unsigned char* data_ptr = nullptr;  // sign, verify: the data pointer and length
    uint32_t data_len = 0;
    std::vector<unsigned char> data;          // a copy of the data (empty when the pointer is null)
    const unsigned char* id_ptr = nullptr;    // sign, verify: the ID pointer and length
    uint32_t id_len = 0;
    std::vector<unsigned char> id;
    bool out_records_zeroed = false;  // sign, generate: the output records arrived all zero
};

class FakeDevice {
public:
    FakeDevice() { reset(); }

    // Standing answers 0, patterned default outputs, no records, no queue.
    void reset();
    // Every later call of this kind returns `result` (after any queued ones).
    void answer(DeviceCall call, int result);
    // The next call of this kind returns `result`; queued answers are used in
    // order before the standing answer.
    void answer_next(DeviceCall call, int result);

    // What a successful open stores through its handle address.
    void* handle = nullptr;
    // What sign writes: by default r = 01 02 ... 40, s = 41 42 ... 80.
    EccDeviceSignature signature{};
    // What key generation writes: by default x = 10 ... 4F, y = 50 ... 8F,
    // k = A0 ... DF (64 bytes each), bits 0.
    EccDevicePublicKey generated_pub{};
    EccDevicePrivateKey generated_priv{};
    bool write_outputs_on_failure = true;

    std::vector<FakeCallRecord> calls() const;
    size_t count() const;
    size_t count(DeviceCall call) const;
    // The last call of this kind, copied; a record of kind `call` with answer
    // -9999 when there was none (tests should check count() first).
    FakeCallRecord last(DeviceCall call) const;

    // Used by the device calls themselves.
    int take_answer(DeviceCall call);
    void record(FakeCallRecord r);

private:
    mutable std::mutex mutex_;
    int standing_[5] = {};
    std::deque<int> queued_[5];
    std::vector<FakeCallRecord> calls_;
};

// The one fake device of the process.
FakeDevice& fake_device();

// p[i] = first + i (mod 256) for i < n.
void fill_pattern(unsigned char* p, size_t n, unsigned char first);

}  // namespace ecpki::test
