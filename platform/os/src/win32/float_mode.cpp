#include <xmmintrin.h>

#include "os/float_mode.h"

namespace os {

// The C run time's default environment leaves trap masks as they were, so
// both units are set here: x87 control word 0x027F (53-bit significand, to
// nearest, all six exceptions masked) and SSE control 0x1F80 (to nearest,
// all masked, no flush to zero).
void set_default_float_mode() {
    const unsigned short control = 0x027F;
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(control));
    _mm_setcsr(0x1F80);
}

}  // namespace os
