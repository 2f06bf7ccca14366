/* SPDX-License-Identifier: Apache-2.0 */
/* Compiled as strict C99 with every warning an error: the device interface
 * header must stay plain C for those who write a device. */
#include "crypto_device.h"

typedef char curve_params_is_392_bytes[sizeof(EccCurveParams) == 392 ? 1 : -1];

int ecpki_device_header_check(void);
int ecpki_device_header_check(void) {
    EccDevicePrivateKey key = {0, {0}};
    return (int)key.bits;
}
