// The background conversion of the "转换vqg" command.
#include "app/convert_job.h"

#include <algorithm>

// Start clears the shared progress and outcome before it launches the thread, while no conversion
// can be using them. The thread sets done_ after code_, for Finished to see. Finished and Cancel
// both join it, which makes the job startable again.
bool VQConvertJob::Start(const std::string& path, bool replace)
{
    if (Running())
        return false;
    path_ = path;
    progress_.read = 0;
    progress_.total = 0;
    progress_.cancel = 0;
    result_ = VQMediaConvertResult{};
    code_ = kVQMediaFail;
    done_ = false;
    thread_ = std::thread([this, replace] {
        code_ = VQMediaConvertToVqg(path_.c_str(), VQMediaConvertInput::Detect, replace, &result_,
                                    &progress_);
        done_ = true;
    });
    return true;
}

bool VQConvertJob::Finished()
{
    if (!Running() || !done_.load())
        return false;
    thread_.join();
    return true;
}

int32_t VQConvertJob::Permille() const
{
    const int64_t total = progress_.total.load();
    const int64_t read = progress_.read.load();
    if (total <= 0)
        return 0;
    // 300 of 1200 bytes give 250; min holds the share at 1000.
    return static_cast<int32_t>(std::min<int64_t>(read, total) * 1000 / total);
}

void VQConvertJob::Cancel()
{
    if (!Running())
        return;
    progress_.cancel = 1;
    thread_.join();
}
