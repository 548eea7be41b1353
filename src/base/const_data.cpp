/*
 * Byte-range helpers: comparison, copying into output ranges, an owned heap block, and unsigned
 * overflow checks. All copying goes through CopyBytesIntoRange, which moves the smaller of the
 * source length and the output room. The wrappers around it differ only in which advanced range
 * they hand back and which of the caller's ranges they leave untouched. OwnedByteRange frees its
 * block with delete[] and, when moved, leaves its source holding null.
 */
#include "base/const_data.h"

#include <algorithm>
#include <limits>
#include <utility>

ConstData ConstDataOfCString(const char* s) {
    return s ? ConstData(s, std::strlen(s)) : ConstData();
}

bool ConstDataEqual(ConstData a, ConstData b) {
    // memcmp is skipped for empty ranges, whose pointers may be null; passing null to memcmp is
    // undefined even with a zero length.
    return a.Length() == b.Length() && (a.IsEmpty() || std::memcmp(a.begin, b.begin, a.Length()) == 0);
}

bool ConstDataStartsWith(ConstData a, ConstData prefix) {
    return a.Length() >= prefix.Length() &&
           (prefix.IsEmpty() || std::memcmp(a.begin, prefix.begin, prefix.Length()) == 0);
}

bool ConstDataLess(ConstData a, ConstData b) {
    return std::lexicographical_compare(a.begin, a.end, b.begin, b.end);
}

// The range arrives by value, so the caller's range is unchanged: a 10-byte range copied into a
// 4-byte buffer returns its last 6 bytes.
ConstData ConstDataCopyOut(ConstData range, Byte* bufferBegin, Byte* bufferEnd) {
    OutputRange buffer(bufferBegin, bufferEnd);
    CopyBytesIntoRange(buffer, range);
    return range;
}

// The output arrives by value, so only the returned copy is advanced.
OutputRange CopyIntoRangeRest(OutputRange output, ConstData source) {
    CopyBytesIntoRange(output, source);
    return output;
}

// The source arrives by value, so the caller's source is not advanced.
void CopyIntoOutputRange(OutputRange& output, ConstData source) {
    CopyBytesIntoRange(output, source);
}

void CopyBytesIntoRange(OutputRange& output, ConstData& source) {
    std::size_t count = std::min(source.Length(), output.Room());
    // memmove: callers may shift bytes within one buffer. A null range has no room, so count is 0.
    if (count != 0) std::memmove(output.begin, source.begin, count);
    output.begin += count;
    source.begin += count;
}

std::string StringFromConstData(ConstData range) {
    return std::string(range.View());
}

OwnedByteRange::OwnedByteRange(OwnedByteRange&& other) noexcept
    : m_begin(std::exchange(other.m_begin, nullptr)), m_end(std::exchange(other.m_end, nullptr)) {}

OwnedByteRange& OwnedByteRange::operator=(OwnedByteRange&& other) noexcept {
    // Without the self-move check, delete[] would free the block that the object then keeps.
    if (this != &other) {
        delete[] m_begin;
        m_begin = std::exchange(other.m_begin, nullptr);
        m_end = std::exchange(other.m_end, nullptr);
    }
    return *this;
}

OwnedByteRange::~OwnedByteRange() {
    delete[] m_begin;
}

OwnedByteRange AllocateByteRange(std::size_t n) {
    // new Byte[n] without () leaves the bytes uninitialised: callers fill them.
    Byte* block = n == 0 ? nullptr : new Byte[n];
    return OwnedByteRange(block, block + n);
}

bool AddFitsIn32(std::uint32_t a, std::uint32_t b) {
    // Comparing against max - b keeps the test itself from wrapping: a = 2^32 - 1 and b = 1 give
    // max - b = 2^32 - 2 < a, so false.
    return a <= std::numeric_limits<std::uint32_t>::max() - b;
}
bool AddFitsIn64(std::uint64_t a, std::uint64_t b) {
    return a <= std::numeric_limits<std::uint64_t>::max() - b;
}
bool MultiplyFitsIn32(std::uint32_t a, std::uint32_t b) {
    // Dividing instead of multiplying avoids the wrap, and testing a == 0 first avoids dividing by
    // zero: a = b = 65536 gives max / a = 65535 < b, so false.
    return a == 0 || b <= std::numeric_limits<std::uint32_t>::max() / a;
}
bool MultiplyFitsIn64(std::uint64_t a, std::uint64_t b) {
    return a == 0 || b <= std::numeric_limits<std::uint64_t>::max() / a;
}
std::uint64_t SaturatingAdd64(std::uint64_t a, std::uint64_t b) {
    return AddFitsIn64(a, b) ? a + b : std::numeric_limits<std::uint64_t>::max();
}
std::uint64_t SaturatingSubtract64(std::uint64_t a, std::uint64_t b) {
    // Unsigned subtraction would wrap, so a <= b gives 0.
    return a > b ? a - b : 0;
}
