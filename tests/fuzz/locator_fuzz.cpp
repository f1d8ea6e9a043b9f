// Fuzz target of the virus locator against its contract. Every input is handed over in a heap
// block of exactly the count given, so that AddressSanitizer stops any read past the count;
// the results are compared with a plain model of the rules, written here with wide indices
// and no early exits, and checked against their bounds.
//
// Input: byte 0 chooses the case.
//   even: FindEntryPoint over the rest (at most 65535 bytes);
//   odd:  FindSignature. Bytes 1-2 the window limit (little-endian), byte 3 the first byte,
//         byte 4 the length of the hex text (0 to 255), then the hex text, then the buffer.
//         When byte 0 is 1 mod 4, the hex text is one of the system's three signatures
//         instead (chosen by byte 3) with its own first byte and window.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "scan/locator.h"
#include "tests/fuzz/locatormodel.h"

namespace {

// Copies `size` bytes into a heap block of exactly that size (one byte for an empty input,
// never read) and frees it when it goes.
struct ExactBlock {
    uint8_t* Bytes;
    ExactBlock(const uint8_t* data, size_t size) : Bytes(static_cast<uint8_t*>(malloc(size ? size : 1))) {
        if (size) memcpy(Bytes, data, size);
    }
    ~ExactBlock() { free(Bytes); }
    ExactBlock(const ExactBlock&) = delete;
    ExactBlock& operator=(const ExactBlock&) = delete;
};

[[noreturn]] void Broken() { abort(); }

void FuzzEntryPoint(const uint8_t* data, size_t size) {
    if (size > 65535) size = 65535;
    ExactBlock header(data, size);
    uint32_t entry = FindEntryPoint(header.Bytes, static_cast<uint16_t>(size));
    if (entry > 0xFFFFF) Broken();  // a real-mode address
    bool exe = size >= 2 && model::ExeMarker(data[0]) && model::ExeMarker(data[1]);
    if (!exe && entry > 0xFFFF) Broken();  // a COM jump reaches 64 KB only
    if (entry != model::EntryPoint(header.Bytes, size)) Broken();
}

void FuzzSignature(const uint8_t* data, size_t size) {
    if (size < 5) return;
    bool system = (data[0] & 3) == 1;
    uint16_t window = static_cast<uint16_t>(data[1] | (data[2] << 8));
    uint8_t first = data[3];
    size_t hexLen = data[4];
    data += 5;
    size -= 5;
    if (hexLen > size) hexLen = size;
    const char* hexText = reinterpret_cast<const char*>(data);
    const Signature* chosen = nullptr;
    if (system) {
        static const Signature* const all[] = {&Signature1, &Signature2, &Signature3};
        chosen = all[first % 3];
        hexText = chosen->HexText.Chars;
        hexLen = chosen->HexText.Len;
        first = chosen->FirstByte;
        window = chosen->WindowLimit;
    } else {
        data += hexLen;
        size -= hexLen;
    }
    if (size > 65535) size = 65535;
    ExactBlock hex(reinterpret_cast<const uint8_t*>(hexText), hexLen);
    ExactBlock buffer(data, size);
    uint16_t count = static_cast<uint16_t>(size);
    bool found = chosen ? FindSignature(buffer.Bytes, count, *chosen)
                        : FindSignature(buffer.Bytes, count, TextRef(reinterpret_cast<const char*>(hex.Bytes),
                                                                     static_cast<uint8_t>(hexLen)),
                                        first, window);
    bool expected = model::Signature(buffer.Bytes, size, reinterpret_cast<const char*>(hex.Bytes), hexLen, first, window);
    if (found != expected) Broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0)
        FuzzEntryPoint(data + 1, size - 1);
    else
        FuzzSignature(data, size);
    return 0;
}
