/* A host that uses nothing of the C++ library: it loads the plug-in, asks
   its enumerator for its name, releases it, unloads the library, and does
   so again twenty times. Whatever the plug-in leaves behind in the process
   at an unload (a symbol that keeps its image mapped while its imports go)
   makes a later load fail or crash. Exit status 0 when every round works. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef struct Component Component;
struct ComponentTable {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Component*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(Component*);
    ULONG(STDMETHODCALLTYPE* Release)(Component*);
#if defined(__i386__)
    const char*(__attribute__((thiscall)) * GetName)(Component*);
#else
    const char* (*GetName)(Component*);
#endif
};
struct Component {
    const struct ComponentTable* table;
};

typedef unsigned char(WINAPI* GetPrimaryFunction)(Component**);
typedef int(WINAPI* ReadyFunction)(void);

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "velaplug.dll";
    setvbuf(stdout, NULL, _IONBF, 0);  /* what was printed survives a crash */
    for (int round = 0; round < 20; ++round) {
        printf("round %d\n", round);
        HMODULE module = LoadLibraryA(path);
        if (!module) {
            printf("round %d: %s does not load (error %lu)\n", round, path, (unsigned long)GetLastError());
            return 1;
        }
        GetPrimaryFunction getPrimary =
            (GetPrimaryFunction)(void*)GetProcAddress(module, "TALVIA_PLUGIN_GetPrimaryAudioObject");
        ReadyFunction ready = (ReadyFunction)(void*)GetProcAddress(module, "TALVIA_PLUGIN_ReadyToFinish");
        Component* enumerator = NULL;
        if (!getPrimary || !ready || !getPrimary(&enumerator) || !enumerator) {
            printf("round %d: no enumerator\n", round);
            return 1;
        }
        const char* name = enumerator->table->GetName(enumerator);
        if (!name || strcmp(name, "MP4 Enumerator") != 0) {
            printf("round %d: enumerator named \"%s\"\n", round, name ? name : "");
            return 1;
        }
        enumerator->table->Release(enumerator);
        if (ready() != 1) {
            printf("round %d: not ready to finish\n", round);
            return 1;
        }
        if (!FreeLibrary(module)) {
            printf("round %d: not unloaded\n", round);
            return 1;
        }
    }
    printf("20 rounds\n");
    return 0;
}
