// A 128-bit unsigned integer of two 64-bit halves, for the few places that
// need more than 64 bits: 32-bit targets have no native type of that width.
// Header only; every operation wraps modulo 2^128 like the built-in types.
#pragma once
#include <cstdint>

namespace os {

struct uint128 {
    uint64_t hi = 0, lo = 0;

    constexpr uint128() = default;
    constexpr uint128(uint64_t v) : hi(0), lo(v) {}  // NOLINT: converts like the built-in types
    constexpr uint128(uint64_t h, uint64_t l) : hi(h), lo(l) {}

    constexpr explicit operator uint64_t() const { return lo; }

    friend constexpr uint128 operator|(uint128 a, uint128 b) { return {a.hi | b.hi, a.lo | b.lo}; }
    friend constexpr uint128 operator&(uint128 a, uint128 b) { return {a.hi & b.hi, a.lo & b.lo}; }
    friend constexpr uint128 operator+(uint128 a, uint128 b) {
        const uint64_t lo = a.lo + b.lo;
        return {a.hi + b.hi + (lo < a.lo ? 1u : 0u), lo};
    }
    friend constexpr uint128 operator-(uint128 a, uint128 b) {
        return {a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo};
    }
    // Shifts of 128 or more give 0, as the callers expect of a wide register.
    friend constexpr uint128 operator<<(uint128 a, unsigned n) {
        if (n == 0) return a;
        if (n >= 128) return {};
        if (n >= 64) return {a.lo << (n - 64), 0};
        return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
    }
    friend constexpr uint128 operator>>(uint128 a, unsigned n) {
        if (n == 0) return a;
        if (n >= 128) return {};
        if (n >= 64) return {0, a.hi >> (n - 64)};
        return {a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
    }
    constexpr uint128& operator|=(uint128 b) { return *this = *this | b; }
    constexpr uint128& operator&=(uint128 b) { return *this = *this & b; }
    constexpr uint128& operator<<=(unsigned n) { return *this = *this << n; }
    constexpr uint128& operator>>=(unsigned n) { return *this = *this >> n; }

    friend constexpr bool operator==(uint128 a, uint128 b) { return a.hi == b.hi && a.lo == b.lo; }
    friend constexpr bool operator<(uint128 a, uint128 b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
    friend constexpr bool operator>(uint128 a, uint128 b) { return b < a; }
};

// The full product of two 64-bit numbers.
constexpr uint128 multiply(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

// The quotient of a 128-bit number by a nonzero 64-bit one, rounded down.
constexpr uint128 divide(uint128 n, uint64_t d) {
    if (n.hi == 0) return uint128(n.lo / d);
    // Long division, one bit at a time: the remainder stays below d.
    uint128 q;
    uint64_t r = 0;
    for (int i = 127; i >= 0; --i) {
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | static_cast<uint64_t>((i >= 64 ? n.hi >> (i - 64) : n.lo >> i) & 1u);
        if (carry || r >= d) {
            r -= d;
            if (i >= 64) q.hi |= uint64_t(1) << (i - 64);
            else q.lo |= uint64_t(1) << i;
        }
    }
    return q;
}

}  // namespace os
