// MSB-first bit writer for hand-made and converted test streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace decoder_test {

struct bit_writer {
    std::vector<uint8_t> b;
    size_t n = 0;  // bits written
    bit_writer& put(uint32_t v, unsigned w) {
        for (unsigned i = w; i-- > 0; ++n) {
            if (n % 8 == 0) b.push_back(0);
            if ((v >> i) & 1) b.back() |= uint8_t(0x80 >> (n % 8));
        }
        return *this;
    }
    // Bits given as a string of '0' and '1'.
    bit_writer& str(const char* s) {
        for (; *s; ++s) put(*s == '1', 1);
        return *this;
    }
    bit_writer& align() {
        while (n % 8) put(0, 1);
        return *this;
    }
    void append(const bit_writer& o) {
        for (size_t i = 0; i < o.n; ++i) put((o.b[i / 8] >> (7 - i % 8)) & 1, 1);
    }
};

}  // namespace decoder_test
