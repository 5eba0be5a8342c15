// A DLL with one export, loaded by the platform test the way a host loads a plug-in.
#include <windows.h>

extern "C" int WINAPI vela_test_answer(int question) { return question * 2 + 1; }
