// mktxt: makes a DOS text file from a UTF-8 text of the source tree: every character into
// code page 437, every line end into CR LF. Fails (exit code 1, nothing written) on a
// character that code page 437 does not have, on a control character, or on a line longer
// than 80 columns.
//
//   mktxt IN OUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Converts a whole text in memory and writes it out only if every character can be mapped. main
// reads the input, Convert decodes it one character at a time into a string, and Fail reports the
// first problem, which ends the run. HighHalf serves as a reverse lookup: the index of a matching
// code point gives the output byte.
const size_t ColumnLimit = 80;

// Code page 437 from 80h on, as Unicode code points.
const uint16_t HighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool Fail(const std::string& in, int line, const std::string& why) {
    std::fprintf(stderr, "mktxt: %s:%d: %s\n", in.c_str(), line, why.c_str());
    return false;
}

// On failure `out` keeps what was converted before the bad character, so use it only after true.
bool Convert(const std::string& in, const std::string& text, std::string& out) {
    int line = 1;
    size_t column = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t code = b;
        size_t n = 1;
        // The lead byte gives the length and the top bits: C3 A9 starts as 3 with n = 2, and the
        // loop below makes it (3 << 6) | 29h = E9h.
        if (b >= 0xF0) { code = b & 0x07; n = 4; }
        else if (b >= 0xE0) { code = b & 0x0F; n = 3; }
        else if (b >= 0xC0) { code = b & 0x1F; n = 2; }
        else if (b >= 0x80) return Fail(in, line, "not UTF-8");
        // Must come before the loop, which reads up to text[i + n - 1].
        if (i + n > text.size()) return Fail(in, line, "not UTF-8");
        for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        // Tested before the control characters, which would reject it; a CR in the input is
        // rejected there.
        if (code == '\n') {
            out += "\r\n";
            ++line;
            column = 0;
            continue;
        }
        if (code < 0x20 || code == 0x7F) return Fail(in, line, "control character");
        // Counts characters, not bytes; the 80th passes and the 81st fails.
        if (++column > ColumnLimit) return Fail(in, line, "longer than 80 columns");
        if (code < 0x80) {
            out += static_cast<char>(code);
            continue;
        }
        int found = -1;
        for (int c = 0; c < 128; ++c)
            if (HighHalf[c] == code) found = c;
        if (found < 0) return Fail(in, line, "a character that code page 437 does not have");
        // E9h is at index 2, so it becomes 82h.
        out += static_cast<char>(0x80 + found);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mktxt IN OUT\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return Fail(argv[1], 0, "cannot be read"), 1;
    std::stringstream s;
    s << in.rdbuf();
    std::string out;
    if (!Convert(argv[1], s.str(), out)) return 1;
    // Opened only after the conversion succeeded, since trunc empties an existing file; binary
    // keeps CR LF as it is.
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    return file ? 0 : 1;
}
