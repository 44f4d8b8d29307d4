// Run-time loading of shared libraries whose entry points are bound by name,
// and the small path functions the loader and the splitter factory use. Both
// '/' and '\' separate path parts.
#pragma once

#include <cstdint>
#include <string>

// Base of the per-library entry-point tables. One static instance per
// library; a library is loaded at most once and never unloaded.
class VQLoadLib {
public:
    VQLoadLib() = default;
    virtual void BindSymbols() {}
    virtual void ClearSymbols() {}
    virtual ~VQLoadLib() = default;

    // Looks a symbol up in the loaded module; null without a module.
    void* Symbol(const char* name) const;

    void* module = nullptr;
};

// Loads the library at path (file name included) with its directory as the
// current directory, binds its symbols and restores the directory on every
// way out. 1 on success or when already loaded, 0 on failure.
int32_t Load(const std::string& path, VQLoadLib* library);
// True once a library could not be loaded because memory (address space) ran
// out, as opposed to being absent or unusable.
bool LoadFailedForMemory();

std::string GetCurrentDir();
std::string GetDirectoryPart(const std::string& path);
std::string GetFileNamePart(const std::string& path);
std::string GetExtension(const std::string& path);
