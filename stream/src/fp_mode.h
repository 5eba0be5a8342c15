// The engine's floating-point mode: round to nearest, every exception masked,
// set as a whole for the calling thread and left set. x86-64 computes in SSE,
// so double values of the engine are plain doubles.
#pragma once

void setEngineFloatingPointMode();
