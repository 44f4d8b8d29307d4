// The day-file log. The log lock serialises whole calls (day check, directory
// creation, write); its place in the lock order is in the README ("Locks").
#include "foundation/log.h"

#include "foundation/vq_time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {

// Appends each log line to a file named after the local day. LogInfo and LogError pass their
// arguments to writeLine, which holds the log lock while ensureDayFile picks the file and the line
// is formatted and written. The setters and LogClose share that lock and the single LogState.
// Changing the directory or closing the log only closes the file; the next line written opens one
// again.
struct LogState {
    std::mutex lock;
    std::string directory;
    std::string source;
    VQTime currentDay{};
    FILE* file = nullptr;

    ~LogState()
    {
        if (file)
            std::fclose(file);
    }
};

LogState& state()
{
    // Built on first use, and once even when threads race, so static initialisers elsewhere can
    // log too.
    static LogState s;
    return s;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool directoryExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Called with the log lock held.
bool ensureDayFile(LogState& s, const VQTime& now)
{
    if (s.directory.empty())
        return false;
    if (s.file && s.currentDay.year == now.year && s.currentDay.month == now.month &&
        s.currentDay.day == now.day)
        return true;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.currentDay = now;
    // Runs with the log lock held, so MakeDirectoryPath must not log: std::mutex cannot be taken
    // twice by one thread.
    MakeDirectoryPath(s.directory);
    // The widest date fields still fit behind a directory of the longest
    // accepted length; a name that would be cut is never opened.
    char name[kLogDirectoryMaxBytes + 20];
    const int length = std::snprintf(name, sizeof name, "%s/%04d-%02d-%02d.txt", s.directory.c_str(),
                                     now.year, now.month, now.day);
    if (length < 0 || static_cast<size_t>(length) >= sizeof name)
        return false;
    // Append mode keeps the day's earlier lines when the file is opened again. After a failed
    // open, file stays null and the next line tries again.
    s.file = std::fopen(name, "ab");
    return s.file != nullptr;
}

void writeLine(char level, const char* format, va_list args)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.directory.empty())
        return;
    VQTime now;
    GetLocalTime(&now);
    if (!ensureDayFile(s, now))
        return;

    char line[kLogLineBytes];
    int used = std::snprintf(line, sizeof line, "%c$%s$%04d-%02d-%02d %02d:%02d:%02d$", level,
                             s.source.c_str(), now.year, now.month, now.day, now.hour,
                             now.minute, now.second);
    // Room for CR LF and the terminating zero is always kept.
    const int limit = kLogLineBytes - 3;
    if (used < 0)
        return;
    // snprintf returns the length the whole text would have had, so a long source can take used
    // past the buffer. Capped at 1021, it leaves the message room for its terminating zero only.
    if (used > limit)
        used = limit;
    int message = std::vsnprintf(line + used, static_cast<size_t>(limit - used + 1), format, args);
    if (message < 0)
        message = 0;
    // A prefix of 40 and a message of 2000 are cut to 1021; CR, LF and the zero then take bytes
    // 1021 to 1023, the last of the line buffer.
    used = (used + message > limit) ? limit : used + message;
    line[used++] = '\r';
    line[used++] = '\n';
    line[used] = '\0';
    std::fwrite(line, 1, static_cast<size_t>(used), s.file);
    // Flushed per line, so that lines already logged survive a crash of the process.
    std::fflush(s.file);
}

} // namespace

void LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine('V', format, args);
    va_end(args);
}

void LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine('E', format, args);
    va_end(args);
}

int32_t LogSetDirectory(const char* directory, std::string* why)
{
    std::string next = directory ? directory : "";
    if (next.size() > static_cast<size_t>(kLogDirectoryMaxBytes)) {
        if (why)
            *why = "log directory is " + std::to_string(next.size()) + " bytes long, longer than the " +
                   std::to_string(kLogDirectoryMaxBytes) + " a log file name allows";
        return 0;
    }
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Setting the same directory again leaves the day file open.
    if (next != s.directory && s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.directory = next;
    return 1;
}

void LogSetSource(const char* source)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.source = source ? source : "";
}

std::string LogGetDirectory()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.directory;
}

void LogClose()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

void MakeDirectoryPath(const std::string& path)
{
    for (size_t i = 0; i < path.size(); ++i) {
        // Skipping index 0 keeps the root's leading separator from giving an empty prefix.
        // "/a/b/c" checks "/a" and "/a/b" here and leaves the whole path to the last mkdir.
        if (!isSeparator(path[i]) || i == 0)
            continue;
        const std::string prefix = path.substr(0, i);
        if (directoryExists(prefix))
            continue;
        // Without this parent the deeper ones cannot be made either.
        if (mkdir(prefix.c_str(), 0755) != 0)
            return;
    }
    if (path.empty() || isSeparator(path.back()))
        return;
    mkdir(path.c_str(), 0755);
}
