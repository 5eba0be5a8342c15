// What loading the library does before any export runs: find the shared
// library folder, append it to PATH and bind TalviaIPP from it.
#pragma once
#include <string>

// The registry key and value naming the shared folder.
constexpr const char* kSharedFolderKey = "SOFTWARE\\Brenmor\\Shared";
constexpr const char* kSharedFolderValue = "Lib";
constexpr unsigned kSharedFolderMax = 4096;  // bytes, terminating zero included

// moduleFolder: the folder of the loaded library, used when the registry has no
// usable value. Never fails: TalviaIPP missing from that folder is looked for
// by its plain file name, and only when neither gives it do the opens fail.
void streamModuleLoad(const char* moduleFolder);
// The folder the registry names, or empty.
std::string sharedFolderFromRegistry();
