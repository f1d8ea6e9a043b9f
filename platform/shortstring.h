// Counted texts of code page 437 characters, the one text type of the system.
// A ShortString<N> holds at most N characters (N <= 255); storing a longer text cuts it,
// joining texts cuts the result at 255. TextRef is a read-only view used to pass texts around.
#ifndef KKORVU_PLATFORM_SHORTSTRING_H
#define KKORVU_PLATFORM_SHORTSTRING_H

#include <stddef.h>
#include <stdint.h>

// A view of characters owned elsewhere: a literal, a ShortString, a buffer.
struct TextRef {
    const char* Chars;
    uint8_t Len;

    constexpr TextRef() : Chars(""), Len(0) {}
    constexpr TextRef(const char* chars, uint8_t len) : Chars(chars), Len(len) {}
    // A zero-terminated text, cut at 255 characters. A literal's length is known when the
    // program is compiled, so that a call with a literal passes its two fields as constants;
    // any other text is measured by one shared routine.
    __attribute__((always_inline)) constexpr TextRef(const char* zeroTerminated)
        : Chars(zeroTerminated), Len(0) {
        if (__builtin_constant_p(__builtin_strlen(zeroTerminated))) {
            size_t length = __builtin_strlen(zeroTerminated);
            Len = static_cast<uint8_t>(length > 255 ? 255 : length);
        } else {
            Len = Measure(zeroTerminated);
        }
    }

    // Characters before the terminating zero, at most 255.
    __attribute__((noinline)) static constexpr uint8_t Measure(const char* zeroTerminated) {
        uint8_t n = 0;
        while (n < 255 && zeroTerminated[n] != 0) ++n;
        return n;
    }
};

// Counted text of capacity N. An aggregate without constructors, so that process-wide
// texts need no start-up code: globals start empty (zeroed), locals must be assigned first.
template <int N = 255>
struct ShortString {
    static_assert(N >= 1 && N <= 255, "capacity is 1 to 255 characters");
    uint8_t Len;
    char Chars[N];

    static const int Capacity = N;

    operator TextRef() const { return TextRef(Chars, Len); }

    // Stores the text, cut to the capacity.
    ShortString& operator=(TextRef text) {
        uint8_t n = text.Len > N ? static_cast<uint8_t>(N) : text.Len;
        for (uint8_t i = 0; i < n; ++i) Chars[i] = text.Chars[i];  // source may overlap only at i
        Len = n;
        return *this;
    }
    ShortString& operator=(const char* zeroTerminated) { return *this = TextRef(zeroTerminated); }
    template <int M>
    ShortString& operator=(const ShortString<M>& other) { return *this = TextRef(other.Chars, other.Len); }

    // Appends, cutting at the capacity.
    ShortString& operator+=(TextRef text) {
        // The length is kept in a local: a character stored may be taken for a store to Len.
        uint8_t n = Len;
        for (uint8_t i = 0; i < text.Len && n < N; ++i) Chars[n++] = text.Chars[i];
        Len = n;
        return *this;
    }
    ShortString& operator+=(const char* zeroTerminated) { return *this += TextRef(zeroTerminated); }
    template <int M>
    ShortString& operator+=(const ShortString<M>& other) { return *this += TextRef(other.Chars, other.Len); }
    ShortString& operator+=(char c) {
        if (Len < N) Chars[Len++] = c;
        return *this;
    }

    // Cuts the text to at most n characters.
    void Cut(uint8_t n) {
        if (n < Len) Len = n;
    }
    void Clear() { Len = 0; }
    // Character at 0-based index i (the caller keeps i below Len).
    char operator[](uint8_t i) const { return Chars[i]; }
};

typedef ShortString<255> Text;

// A new text holding the given characters, cut at 255.
inline Text MakeText(TextRef text) {
    Text t;
    t.Len = 0;
    t = text;
    return t;
}

// The two texts joined, cut at 255 characters.
inline Text operator+(TextRef a, TextRef b) {
    Text t;
    t.Len = 0;
    t += a;
    t += b;
    return t;
}
template <int N>
inline Text operator+(const ShortString<N>& a, TextRef b) { return TextRef(a) + b; }
template <int N>
inline Text operator+(const ShortString<N>& a, const char* b) { return TextRef(a) + TextRef(b); }
template <int N>
inline Text operator+(const ShortString<N>& a, char c) {
    Text t = MakeText(a);
    t += c;
    return t;
}

// Count characters of the text from 1-based position index on (Pascal's Copy).
inline Text CopyText(TextRef text, int index, int count) {
    Text t;
    t.Len = 0;
    if (index < 1) index = 1;
    for (int i = index - 1; i < text.Len && count > 0; ++i, --count) t += text.Chars[i];
    return t;
}

// 1-based position of the first occurrence of part in text, 0 when there is none
// (an empty part is never found).
inline int PosText(TextRef part, TextRef text) {
    if (part.Len == 0 || part.Len > text.Len) return 0;
    for (int i = 0; i + part.Len <= text.Len; ++i) {
        int k = 0;
        while (k < part.Len && text.Chars[i + k] == part.Chars[k]) ++k;
        if (k == part.Len) return i + 1;
    }
    return 0;
}

// True when the two texts hold the same characters.
inline bool SameText(TextRef a, TextRef b) {
    if (a.Len != b.Len) return false;
    for (uint8_t i = 0; i < a.Len; ++i)
        if (a.Chars[i] != b.Chars[i]) return false;
    return true;
}

#endif
