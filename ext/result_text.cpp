// Texts for the companion library's results.
#include "ecpki_ext.h"

namespace {

struct ResultText {
    int code;
    const char* text;
};

constexpr ResultText kTexts[] = {
    {ECPKI_OK, "success"},
    {ECPKI_E_ARGUMENT, "a required argument is missing or out of range"},
    {ECPKI_E_ROOM, "the output does not fit in the room given"},
    {ECPKI_E_MALFORMED, "the input is not a well-formed DER structure of the expected kind"},
};

}  // namespace

extern "C" const char* ecpki_result_text(int result) {
    for (const ResultText& t : kTexts)
        if (t.code == result) return t.text;
    return "unknown result";
}
