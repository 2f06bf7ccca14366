// SPDX-License-Identifier: Apache-2.0
// One certificate time element written and read, for the validity and for
// the times of a revocation list. Internal to the companion library.
#pragma once

#include <cstdint>

#include "der/reader.h"
#include "ext/der_out.h"

namespace ecpki::ext {

// The time element of RFC 5280 4.1.2.5: UTCTime through 2049,
// GeneralizedTime from 2050; a GeneralizedTime always with
// `generalized_always` (what invalidityDate takes).
void put_time(Sink& s, int64_t t, bool generalized_always = false);

// A UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime (YYYYMMDDHHMMSSZ) element as
// seconds: ECPKI_OK, ECPKI_E_MALFORMED for another tag, or the result of
// reading its text (ECPKI_E_TIME_SYNTAX, ECPKI_E_TIME_RANGE).
int time_element(const der::Element& e, int64_t& t);

}  // namespace ecpki::ext
