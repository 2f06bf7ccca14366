// SPDX-License-Identifier: Apache-2.0
// Extension values as lines. The input's first byte picks the extension
// (every one ecpki_extension_lines decodes, and one it does not), the rest
// is the value. Each decode is asked its sizes, given exactly that room
// and refused one line or one byte less with nothing written; every line's
// texts lie in the text area, end in their terminator, hold no control
// character, and the line's text is its label, a separator and its value;
// depths form a tree.
#include <cstring>
#include <vector>

#include "ecpki_ext.h"
#include "fuzz_support.h"

namespace {

using ecpki::fuzz::Area;
using ecpki::fuzz::expect;

// The table has 23 entries and the first input byte is taken modulo that size: 0 and 23 both pick
// basicConstraints, and 22 picks the identifier that is not decoded. Adding, removing or moving an
// entry changes which extension a saved input exercises.
const std::vector<std::vector<uint8_t>> kOids = {
    {0x55, 0x1D, 0x13}, {0x55, 0x1D, 0x0F}, {0x55, 0x1D, 0x25}, {0x55, 0x1D, 0x0E}, {0x55, 0x1D, 0x23},
    {0x55, 0x1D, 0x11}, {0x55, 0x1D, 0x12}, {0x55, 0x1D, 0x20}, {0x55, 0x1D, 0x21}, {0x55, 0x1D, 0x1E},
    {0x55, 0x1D, 0x24}, {0x55, 0x1D, 0x36}, {0x55, 0x1D, 0x1F}, {0x55, 0x1D, 0x2E}, {0x55, 0x1D, 0x09},
    {0x55, 0x1D, 0x10}, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01}, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x0B},
    {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x18}, {0x2B, 0x06, 0x01, 0x04, 0x01, 0xD6, 0x79, 0x02, 0x04, 0x02},
    {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01}, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x0D},
    {0x2A, 0x03, 0x04},  // decoded by none
};

void check_lines(const ecpki_text_line* lines, size_t count, const char* text, size_t used) {
    for (size_t i = 0; i < count; ++i) {
        const ecpki_text_line& l = lines[i];
        for (const auto& [s, n] : {std::pair{l.label, l.label_len}, std::pair{l.value, l.value_len},
                                   std::pair{l.text, l.text_len}}) {
            // The length leaves out the terminator, so n + 1 bytes must lie inside the used part
            // of the text area.
            ecpki::fuzz::expect_inside(s, n + 1, text, used, "a line's text");
            ecpki::fuzz::expect_clean_text(s, n, "ecpki_extension_lines");
        }
        // The length test comes first because it keeps text_len - value_len from wrapping. A label
        // of 2, a value of 4 and a text of 8 leave 2 bytes for the separator, and the value is
        // compared from offset 4. What the separator holds is not tested.
        expect(l.text_len >= l.label_len + l.value_len && memcmp(l.text, l.label, l.label_len) == 0 &&
                   memcmp(l.text + l.text_len - l.value_len, l.value, l.value_len) == 0,
               "a line's text is not its label, a separator and its value");
        if (i == 0) {
            expect(l.depth == 0 && l.same_line == 0, "the first line is not at the top");
        } else {
            // Depth may fall by any number of levels but rise by one at a time, so each line has a
            // parent. Depths 0, 1, 2, 0 pass and 0, 2 does not.
            expect(l.depth <= lines[i - 1].depth + 1, "a line is more than one level below the one before");
            expect(l.same_line == 0 || l.depth == lines[i - 1].depth, "a continued line changes depth");
        }
    }
}

}  // namespace

ECPKI_FUZZ_TARGET(ext_lines) {
    // One byte is needed to pick the extension. The value after it may be empty.
    if (size < 1 || size > ecpki::fuzz::kMaxInput) return 0;
    const std::vector<uint8_t>& oid = kOids[data[0] % kOids.size()];
    ecpki::fuzz::Input value(data + 1, size - 1);
    size_t count = 0, used = 0;
    // With no areas given, the call can only report sizes. ECPKI_OK is right here only when there
    // are no lines and no text.
    const int query = ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), nullptr, 0, &count,
                                            nullptr, 0, &used);
    expect(query == ECPKI_E_ROOM || query == ECPKI_E_MALFORMED || query == ECPKI_E_EXT_UNKNOWN ||
               (query == ECPKI_OK && count == 0 && used == 0),
           "ecpki_extension_lines gave an undocumented result");
    if (query != ECPKI_E_ROOM && query != ECPKI_OK) return 0;
    expect(ecpki_extension_name(oid.data(), oid.size(), ECPKI_EXT_NAME_TITLE) != nullptr,
           "a decoded extension has no title");

    // Both areas have exactly the sizes the query gave, so a decode that needs more than it
    // announced cannot pass.
    Area lines("ecpki_extension_lines lines", count * sizeof(ecpki_text_line));
    Area text("ecpki_extension_lines text", used);
    size_t count2 = 0, used2 = 0;
    auto* l = reinterpret_cast<ecpki_text_line*>(lines.data());
    expect(ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(), l, count, &count2, text.text(),
                                 used, &used2) == ECPKI_OK &&
               count2 == count && used2 == used,
           "lines with the room they asked for failed");
    lines.check();
    text.check();
    // The lines point into the text area, so they are examined while both areas still exist.
    check_lines(l, count, text.text(), used);

    // The first pass takes away one line and keeps the full text room, the second takes away one
    // byte of text and keeps all lines. Each limit is thus tested alone. A size of 0 is skipped,
    // since one less would wrap around.
    for (const bool fewer_lines : {true, false}) {
        if (fewer_lines ? count == 0 : used == 0) continue;
        const size_t c = fewer_lines ? count - 1 : count, u = fewer_lines ? used : used - 1;
        Area small_lines("ecpki_extension_lines lines, short", c * sizeof(ecpki_text_line));
        Area small_text("ecpki_extension_lines text, short", u);
        size_t c3 = 0, u3 = 0;
        // A refusal must still report the full sizes and not those of the short room, so that a
        // caller can allocate and try again.
        expect(ecpki_extension_lines(oid.data(), oid.size(), value.data(), value.size(),
                                     reinterpret_cast<ecpki_text_line*>(small_lines.data()), c, &c3,
                                     small_text.text(), u, &u3) == ECPKI_E_ROOM &&
                   c3 == count && u3 == used,
               "lines into too small a room were not refused with the sizes");
        expect(small_lines.untouched() && small_text.untouched(), "refused lines wrote their areas");
    }
    return 0;
}
