// `vqtool play FILE`: runs a file player on the real engine (manager, 2 ms
// timer, renderers, sound) and drives it through the public player API with
// a script of requests.
#include "tools/command.h"
#include "tools/engine_session.h"
#include "tools/play_events.h"
#include "tools/splitter_text.h"

#include "player/vqplayer.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for the callbacks that answer a request or a seek. When it runs out the script goes
// on with its next command and reports no error.
constexpr auto kRequestWait = std::chrono::seconds(5);

// The verbs listed here have to match knownVerb and ScriptRunner's apply.
const char kUsage[] =
    "usage: vqtool play FILE [--window] [--audio SINK] [--script CMDS] [--max-ms N] [--events]\n\n"
    "Plays FILE with a file player. Without a script it plays to the end.\n"
    "  --window       draw into a plain X11 window (default: no window)\n"
    "  --audio SINK   null, wav:PATH, alsa or alsa:DEVICE (default null); an\n"
    "                 existing wav file is replaced only with --force\n"
    "  --script CMDS  ';'-separated: play, pause, step, stepback, fast N, slow N,\n"
    "                 reverse, rfast N, rslow N, seek MS, volume V, wait MS, waitend\n"
    "  --max-ms N     stop after N milliseconds in all\n"
    "  --events       print every callback: `<ms> state <old> <new> <oldspeed> <newspeed>`,\n"
    "                 `<ms> present <timestamp> <position>`, `<ms> end`, and\n"
    "                 `<ms> request <command>` before each script command\n"
    "At exit prints `presented: N` and `position_ms: P`; exit status 1 when the\n"
    "player lost pictures or sound (memory, decoders, the sound file).\n";

struct Step {
    std::string verb;
    // Stays 0 for verbs without a number; parseScript lets no negative value through.
    int64_t value = 0;
};

// Decides both whether parseScript demands a number and whether apply repeats it in the request
// line.
bool needsValue(const std::string& verb)
{
    return verb == "fast" || verb == "slow" || verb == "rfast" || verb == "rslow" ||
           verb == "seek" || verb == "volume" || verb == "wait";
}

// apply has no final else, so a verb accepted here without a branch there would be announced and
// then do nothing.
bool knownVerb(const std::string& verb)
{
    return needsValue(verb) || verb == "play" || verb == "pause" || verb == "step" ||
           verb == "stepback" || verb == "reverse" || verb == "waitend";
}

// Checks the whole script before the engine starts, so a typo in the last command is found before
// anything plays. On false, steps may already hold the commands before the bad one.
bool parseScript(const std::string& text, std::vector<Step>* steps, std::string* error)
{
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        std::stringstream words(item);
        Step step;
        // Blank items are skipped, so "play;;pause" and a trailing semicolon are accepted.
        if (!(words >> step.verb))
            continue;
        if (!knownVerb(step.verb)) {
            *error = "unknown script command \"" + step.verb + "\"";
            return false;
        }
        if (needsValue(step.verb)) {
            std::string number;
            char* end = nullptr;
            // The comma expression stores the number first and then tests where parsing stopped:
            // "12x" leaves end at the x and is refused, while "12" leaves it at the terminating
            // zero.
            if (!(words >> number) || (step.value = std::strtoll(number.c_str(), &end, 10), *end) ||
                step.value < 0) {
                *error = "\"" + step.verb + "\" needs a non-negative number";
                return false;
            }
        }
        // Catches both a second number, as in "seek 100 200", and a number after a verb that takes
        // none, as in "pause 5".
        std::string extra;
        if (words >> extra) {
            *error = "unexpected \"" + extra + "\" after \"" + step.verb + "\"";
            return false;
        }
        steps->push_back(step);
    }
    return true;
}

// The engine's sink for --audio: 0, or the exit status after the message. A
// wav file that exists is refused unless --force, which makes the engine
// replace it once the new file is complete.
int soundSink(const std::string& sink, std::string* engineSink)
{
    std::string why;
    // Checked before engineSink is written, so a refused sink leaves it untouched.
    if (!VQEngineCheckAudioSink(sink.c_str(), &why))
        return VQToolError("--audio", why, kVqToolUsage);
    *engineSink = sink;
    // Only wav sinks can overwrite a file; the others go to the engine as given, and --force
    // changes nothing for them.
    if (sink.rfind("wav:", 0) != 0)
        return 0;
    // Drops the four characters of "wav:". With --force, "wav:out.wav" becomes
    // "wav-replace:out.wav".
    const std::string path = sink.substr(4);
    struct stat st {};
    if (VQToolOptions().force)
        *engineSink = "wav-replace:" + path;
    else if (stat(path.c_str(), &st) == 0)
        return VQToolError(path, "exists (use --force)");
    return 0;
}

// Runs the steps one after another on the calling thread, each step waiting for its callbacks or
// its time. The three pointers are borrowed and must outlive the runner.
class ScriptRunner {
public:
    ScriptRunner(VQPlayerHandle* player, VQToolPlayEvents* events, VQEngineSession* session,
                 Clock::time_point deadline)
        : player_(player), events_(events), session_(session), deadline_(deadline)
    {
    }

    // False when the time limit ended the script.
    bool Run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            // Tested between steps only; a step already under way is cut short by capped or by
            // waitFor instead.
            if (Clock::now() >= deadline_)
                return false;
            apply(step);
        }
        return true;
    }

private:
    // With 2 s left before the deadline, a 5 s request wait ends after 2 s.
    Clock::time_point capped(Clock::duration d) const
    {
        const Clock::time_point t = Clock::now() + d;
        return t < deadline_ ? t : deadline_;
    }

    // Waits while serving the window, so that closing it ends the wait; a
    // player that lost work (see VQPlayerGetFailure) ends the script too.
    template <typename Pred>
    void waitFor(Pred pred, Clock::time_point until)
    {
        while (Clock::now() < until) {
            if (!session_->PumpWindow() || VQPlayerGetFailure(player_) != kVQPlayerFailNone) {
                // Pulling the deadline to now is the stop signal: Run sees it before the next
                // step, and later waits would end at once.
                deadline_ = Clock::now();
                return;
            }
            // Short slices keep the window served and the failure check fresh while no event
            // comes: a wait of 120 ms is cut into about 50, 50 and 20.
            const auto slice = std::min(until, Clock::now() + std::chrono::milliseconds(50));
            if (events_->WaitUntil(pred, slice))
                return;
        }
    }

    void request(int32_t state, int32_t speed)
    {
        // Taken before the request, so that a callback arriving before the wait begins still
        // counts as new.
        const VQToolPlayEvents::Counts before = events_->Snapshot();
        const bool step = state == kVQStateStepForward || state == kVQStateStepBack;
        // Asking for the state and speed already in force is not waited for, as no state callback
        // is expected and the full five seconds would pass. A step always counts as a change,
        // since stepping twice asks for the same state again.
        const bool changes = VQPlayerGetPlayState(player_) != state ||
                             VQPlayerGetSpeed(player_) != speed || step;
        VQPlayerSetPlayState(player_, state, speed);
        // A state change still owed to an earlier event (the pause after an
        // end) may come first: a step is done only once its picture or the
        // end has come too, so the next request's lines are its own.
        if (changes)
            waitFor(
                [before, step](const VQToolPlayEvents::Counts& c) {
                    return c.states > before.states &&
                           (!step || c.presented > before.presented || c.ends > before.ends);
                },
                capped(kRequestWait));
    }

    void apply(const Step& s)
    {
        const std::string said = needsValue(s.verb) ? s.verb + " " + std::to_string(s.value) : s.verb;
        // Printed before the player is touched, so the callbacks a command causes come after its
        // line.
        events_->PrintRequest(said.c_str());
        // Speeds and volume are 32-bit, so larger numbers are held at INT32_MAX instead of being
        // cut by the cast. The request line, seek and wait use the full value.
        const int32_t n = static_cast<int32_t>(s.value > INT32_MAX ? INT32_MAX : s.value);
        if (s.verb == "play")
            request(kVQStatePlay, 1);
        else if (s.verb == "pause")
            request(kVQStatePause, 1);
        else if (s.verb == "step")
            request(kVQStateStepForward, 1);
        else if (s.verb == "stepback")
            request(kVQStateStepBack, 1);
        else if (s.verb == "fast")
            request(kVQStateFast, n);
        else if (s.verb == "slow")
            request(kVQStateSlow, n);
        else if (s.verb == "reverse")
            request(kVQStateReverse, 1);
        else if (s.verb == "rfast")
            request(kVQStateReverseFast, n);
        else if (s.verb == "rslow")
            request(kVQStateReverseSlow, n);
        else if (s.verb == "seek") {
            // A seek is taken as done when a further picture is presented, not by a state change;
            // the count is read first so that a quick picture is not missed.
            const int64_t before = events_->Snapshot().presented;
            VQPlayerSeek(player_, s.value, 1);
            waitFor([before](const VQToolPlayEvents::Counts& c) { return c.presented > before; },
                    capped(kRequestWait));
        } else if (s.verb == "volume") {
            // Waits for nothing; the next command follows at once.
            VQPlayerSetVolume(player_, n);
        } else if (s.verb == "wait") {
            // The predicate never holds, so the wait lasts its full time unless the window closes,
            // the player fails or the deadline comes first.
            waitFor([](const VQToolPlayEvents::Counts&) { return false; },
                    capped(std::chrono::milliseconds(s.value)));
        } else if (s.verb == "waitend") {
            // Counts only ends reported after this point. The five-second limit is not applied,
            // because the rest of the file may take much longer to play.
            const int64_t before = events_->Snapshot().ends;
            waitFor([before](const VQToolPlayEvents::Counts& c) { return c.ends > before; },
                    deadline_);
        }
    }

    VQPlayerHandle* player_;
    VQToolPlayEvents* events_;
    VQEngineSession* session_;
    // Not constant: waitFor moves it forward to the present to end the script early.
    Clock::time_point deadline_;
};

// Options, script, time limit and sink are all checked before the session is made, so a usage
// error never starts the engine.
int runPlay(const std::vector<std::string>& argsIn)
{
    std::vector<std::string> args = argsIn;
    bool error = false;
    std::string sink = "null", script, maxMs;
    VQToolTakeValue(args, "--audio", &sink, &error);
    VQToolTakeValue(args, "--script", &script, &error);
    VQToolTakeValue(args, "--max-ms", &maxMs, &error);
    const bool window = VQToolTakeFlag(args, "--window");
    const bool print = VQToolTakeFlag(args, "--events");
    if (error || args.size() != 1 || args[0].rfind("--", 0) == 0)
        return VQToolError("play", "expected FILE and known options (see --help)", kVqToolUsage);
    const std::string file = args[0];

    std::vector<Step> steps;
    std::string why;
    // A missing script and an empty one both mean playing to the end.
    if (script.empty())
        script = "play; waitend";
    if (!parseScript(script, &steps, &why))
        return VQToolError("play", why, kVqToolUsage);
    // Without --max-ms the limit is one day, 86400000 ms, so even a waitend whose end never comes
    // finishes at last.
    int64_t limit = 24LL * 3600 * 1000;
    if (!maxMs.empty()) {
        char* end = nullptr;
        limit = std::strtoll(maxMs.c_str(), &end, 10);
        // Refuses trailing characters, as in "10s", and also zero, which would put the deadline at
        // the start and run no command.
        if (*end || limit <= 0)
            return VQToolError("--max-ms", "needs a positive number", kVqToolUsage);
    }

    std::string engineSink;
    // A nonzero result is the exit status, and its message has already been given.
    if (const int refused = soundSink(sink, &engineSink))
        return refused;

    // Declared before the events object, so it is destroyed after it on every return; the player
    // is destroyed by hand before both.
    VQEngineSession session(engineSink, window);
    if (!session.ok())
        return VQToolError("play", "the player manager or the timer could not start");
    // Stays 0 without --window and is passed to the player as it is.
    VQWindow target = 0;
    if (window) {
        target = session.CreateWindow(640, 480, file.c_str());
        if (!target)
            return VQToolError("--window", "no X display");
    }
    // The player keeps calling this object, so it has to outlive the handle.
    VQToolPlayEvents events(print);
    VQPlayerHandle* handle = VQPlayerCreateByFileName(target, file.c_str());
    if (!handle) {
        const std::string notAFile = VQToolNotAFile(file);
        return VQToolError(file, notAFile.empty() ? "cannot be opened" : notAFile);
    }
    // Set before the start, so the first state change and picture are counted too.
    VQPlayerSetCallback(handle, &events, 0);
    if (!VQPlayerStart(handle)) {
        // The handle is a plain pointer, so each return after its creation must destroy it.
        VQPlayerDestroy(handle);
        return VQToolError(file, "the player could not start");
    }
    // The limit runs from here; the time spent opening the file and starting the engine is not
    // charged to it.
    ScriptRunner runner(handle, &events, &session,
                        Clock::now() + std::chrono::milliseconds(limit));
    // The result is not used: reaching the time limit is a normal way to finish, and the totals
    // are printed either way.
    runner.Run(steps);

    int64_t position = 0;
    // Read before the close, while the player still stands where the script left it.
    VQPlayerGetPosition(handle, &position);
    VQPlayerClose(handle); // completes a sound file, whose failure is known then
    // Has to come after the close, which can still add a failure, and before the destroy, which
    // ends the handle.
    const int32_t failure = VQPlayerGetFailure(handle);
    VQPlayerDestroy(handle);
    // The counts live in events, not in the player, so they can still be read here. They are
    // printed even when a failure follows.
    std::printf("presented: %" PRId64 "\nposition_ms: %" PRId64 "\n", events.Snapshot().presented,
                position);
    if (failure != kVQPlayerFailNone)
        return VQToolError(file, VQPlayerFailureText(failure));
    return 0;
}

const VQToolCommand command("play", "play a file through the engine with a script", kUsage,
                            runPlay);

} // namespace
