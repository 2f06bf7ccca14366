// SPDX-License-Identifier: Apache-2.0
// The device's own entry points behind the link's wrapping (--wrap): the
// timed calls of device_timing.cpp go to them, and a benchmark that times
// the device itself calls them directly.
#pragma once

#include "crypto_device.h"

extern "C" {
int __real_ZEL_OpenSession(void** handle_out, const EccCurveParams* params, uint32_t mode);
int __real_ZEL_CloseSession(void* handle);
int __real_ZEL_ExternalSignHash_ECC(void* handle, uint32_t algorithm, const EccDevicePrivateKey* key,
                                    const unsigned char* data, uint32_t data_len, const unsigned char* id,
                                    uint32_t id_len, EccDeviceSignature* sig);
int __real_ZEL_ExternalVerifyHash_ECC(void* handle, uint32_t algorithm, const EccDevicePublicKey* key,
                                      const unsigned char* data, uint32_t data_len, const unsigned char* id,
                                      uint32_t id_len, const EccDeviceSignature* sig);
}
