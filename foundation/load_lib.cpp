// Library loading over dlopen/dlsym, and path functions.
#include "foundation/load_lib.h"

#include "foundation/log.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// Loads shared libraries with dlopen and splits paths at their last separator. Load enters the
// library's directory, opens the library and lets the VQLoadLib bind its symbols, or clear them on
// failure, while a DirectoryRestorer handles the way back. A failure whose message points to
// memory also raises this flag, which stays up for LoadFailedForMemory to report.
std::atomic<bool> g_failedForMemory{false};

// The loader's reasons when mapping the library or its memory failed.
bool isMemoryFailure(const char* error)
{
    // dlerror gives only text, so the cause has to be recognised by its wording.
    return error && (std::strstr(error, "failed to map segment") || std::strstr(error, "Cannot allocate memory") ||
                     std::strstr(error, "cannot allocate"));
}

size_t lastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

// Restores the saved current directory when it goes out of scope.
class DirectoryRestorer {
public:
    explicit DirectoryRestorer(std::string saved) : saved_(std::move(saved)) {}
    ~DirectoryRestorer()
    {
        if (!saved_.empty() && chdir(saved_.c_str()) != 0) {
            // Nothing more can be done; the loader's caller keeps running.
        }
    }

private:
    std::string saved_;
};

} // namespace

void* VQLoadLib::Symbol(const char* name) const
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

int32_t Load(const std::string& path, VQLoadLib* library)
{
    if (!library)
        return 0;
    if (library->module)
        return 1;
    const std::string dir = GetDirectoryPart(path);
    // Built before the chdir so that it saves the old directory; its destructor then runs on both
    // returns below.
    DirectoryRestorer restore(GetCurrentDir());
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
        // The full path is still tried below.
    }
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    library->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library->module) {
        // Read once and kept, since dlerror clears the error as it returns it.
        const char* error = dlerror();
        if (isMemoryFailure(error))
            g_failedForMemory = true;
        LogError("Load lib failed filename = %s (%s)", path.c_str(), error ? error : "");
        library->ClearSymbols();
        return 0;
    }
    LogInfo("Load lib sucessfully filename = %s", path.c_str());
    library->BindSymbols();
    return 1;
}

bool LoadFailedForMemory()
{
    return g_failedForMemory.load();
}

std::string GetCurrentDir()
{
    char buffer[1024];
    if (!getcwd(buffer, sizeof buffer))
        return std::string();
    return std::string(buffer);
}

std::string GetDirectoryPart(const std::string& path)
{
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string GetFileNamePart(const std::string& path)
{
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string GetExtension(const std::string& path)
{
    const std::string name = GetFileNamePart(path);
    // Searching the file name alone ignores dots in directories: "/v1.2/core" gives an empty
    // extension, "a.tar.gz" gives "gz".
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
