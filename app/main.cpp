// Corvane: the test application of the player engine.
// Usage: corvane [--log-dir DIR] [FILE]
#include "app/corvane_app.h"
#include "player/vqplayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xlib.h>

// Collects the log directory and an optional file, sets up the engine's log, checks the audio sink
// and then hands over to CCorvaneApp, whose Run result becomes the exit code. A bad option, log
// directory or sink ends the process with 2 before the application object exists.
int main(int argc, char** argv)
{
    // The engine draws from its own threads on its own X connections.
    XInitThreads();

    std::string logDir;
    // Read before the arguments, so that --log-dir overrides the environment.
    if (const char* env = std::getenv("VQ_LOG_DIR"))
        logDir = env;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        // A last --log-dir without a value fails this test and ends in the usage branch.
        if (std::strcmp(argv[i], "--log-dir") == 0 && i + 1 < argc) {
            logDir = argv[++i];
        } else if (std::strncmp(argv[i], "--log-dir=", 10) == 0) {
            logDir = argv[i] + 10;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "usage: corvane [--log-dir DIR] [FILE]\n");
            return 2;
        } else {
            // With several file arguments the last one wins.
            file = argv[i];
        }
    }
    std::string logWhy;
    if (!logDir.empty() && !VQEngineSetLogDirectory(logDir.c_str(), &logWhy)) {
        std::fprintf(stderr, "corvane: --log-dir: %s\n", logWhy.c_str());
        return 2;
    }
    VQEngineSetLogSource("corvane");
    std::string sinkWhy;
    if (!VQEngineCheckAudioSink(nullptr, &sinkWhy)) {
        std::fprintf(stderr, "corvane: VQ_AUDIO: %s\n", sinkWhy.c_str());
        return 2;
    }

    CCorvaneApp app(argc, argv);
    return app.Run(file);
}
