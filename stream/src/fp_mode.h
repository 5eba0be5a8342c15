// The engine's floating-point mode: round to nearest, every exception masked,
// set as a whole for the calling thread and left set. The engine computes in
// SSE (on 32-bit x86 too), so double values of the engine are plain doubles.
#pragma once

void setEngineFloatingPointMode();
