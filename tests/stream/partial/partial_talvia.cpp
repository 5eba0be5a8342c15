// A TalviaIPP library that lacks nearly every function, for the binding's tests.
extern "C" __attribute__((visibility("default"))) int ippsCopy_32f(const float*, float*, int) { return 0; }
