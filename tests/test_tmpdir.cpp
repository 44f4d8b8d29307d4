// Gives every test process its own temporary folder. CTest runs the tests of
// one program as parallel processes, and tests that write a file under a
// fixed name would otherwise overwrite each other's files in the shared
// temporary folder. GoogleTest's TempDir() reads TEST_TMPDIR when asked, so
// setting it before main() is enough; the folder goes when the process ends.
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {

class ProcessTempDir {
public:
    ProcessTempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vqtest-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return; // keep the shared folder: a test may still pass there
        path_ = pattern;
        owner_ = ::getpid();
        ::setenv("TEST_TMPDIR", (path_ + "/").c_str(), 1);
    }

    ~ProcessTempDir()
    {
        // A forked child that exits normally must not take the parent's folder.
        if (path_.empty() || ::getpid() != owner_)
            return;
        ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        ::remove(path);
        return 0;
    }

    std::string path_;
    pid_t owner_ = 0;
};

const ProcessTempDir processTempDir;

} // namespace
