// mkexe: wraps the flat tiny-model image of the DOS build (loaded at offset 100h of the PSP
// segment) in a 32-byte MZ header, so that DOS gives the program exactly the memory it needs.
// Usage: mkexe IMAGE.bin OUTPUT.EXE
// The image begins with a descriptor written by platform/dos/start.S: a two-byte short jump,
// "KK", the initial stack pointer and the end of the program's memory (both offsets in the PSP
// segment). The header sets CS = SS = the PSP (relative FFF0h), IP = 0100h, SP from the
// descriptor, no relocations, and minimum = maximum extra paragraphs = BSS, heap and stack.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const uint32_t ImageOffset = 0x100;          // the image's place in the PSP segment
const uint32_t SegmentLimit = 0xFFF0;        // highest end of memory inside the segment
const uint16_t HeaderBytes = 32;             // two paragraphs
const uint16_t RelativePspSegment = 0xFFF0;  // -16 paragraphs from the load segment: the PSP
const uint16_t MostExtraParagraphs = 29916;  // the program's cap on memory beyond its image

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint16_t GetWord(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "mkexe: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: mkexe IMAGE.bin OUTPUT.EXE");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return Fail(std::string("cannot read ") + argv[1]);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    if (image.size() < 8 || image[0] != 0xEB || image[2] != 'K' || image[3] != 'K')
        return Fail("the image does not begin with the start-up descriptor");
    uint32_t stackTop = GetWord(image, 4);
    uint32_t memoryEnd = GetWord(image, 6);
    uint32_t imageEnd = ImageOffset + static_cast<uint32_t>(image.size());
    if (imageEnd > SegmentLimit || memoryEnd > SegmentLimit || stackTop > memoryEnd)
        return Fail("the program does not fit its 64 KB segment");
    if (memoryEnd < imageEnd) return Fail("the end of memory lies inside the image");

    uint32_t extraBytes = memoryEnd - imageEnd;
    uint32_t extraParagraphs = (extraBytes + 15) / 16;
    if (extraParagraphs > MostExtraParagraphs) return Fail("the program asks for too much memory");

    uint32_t fileSize = HeaderBytes + static_cast<uint32_t>(image.size());
    std::vector<uint8_t> header(HeaderBytes, 0);
    header[0] = 'M';
    header[1] = 'Z';
    PutWord(header, 2, fileSize % 512);               // bytes in the last page
    PutWord(header, 4, (fileSize + 511) / 512);       // pages
    PutWord(header, 6, 0);                            // relocation entries
    PutWord(header, 8, HeaderBytes / 16);             // header paragraphs
    PutWord(header, 10, extraParagraphs);             // minimum extra paragraphs
    PutWord(header, 12, extraParagraphs);             // maximum extra paragraphs
    PutWord(header, 14, RelativePspSegment);          // SS
    PutWord(header, 16, stackTop);                    // SP
    PutWord(header, 18, 0);                           // checksum
    PutWord(header, 20, ImageOffset);                 // IP
    PutWord(header, 22, RelativePspSegment);          // CS
    PutWord(header, 24, 28);                          // relocation table (empty)
    PutWord(header, 26, 0);                           // overlay number

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) return Fail(std::string("cannot write ") + argv[2]);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) return Fail(std::string("cannot write ") + argv[2]);

    std::string name = argv[2];
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::printf("mkexe: %s: image %u bytes, %u extra paragraphs (%u bytes: BSS, heap, stack), SP %04Xh\n",
                name.c_str(), static_cast<unsigned>(image.size()), static_cast<unsigned>(extraParagraphs),
                static_cast<unsigned>(extraParagraphs * 16), static_cast<unsigned>(stackTop));
    return 0;
}
