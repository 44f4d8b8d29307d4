// The transport-stream feeder.
#include "app/ts_feeder.h"

#include <cstdio>

int32_t RunTransportStreamFeeder(void* argument)
{
    auto* job = static_cast<VQFeederJob*>(argument);
    if (!job)
        return -1;
    FILE* file = std::fopen(job->path.c_str(), "rb");
    if (!file)
        return -1;
    // The transport-stream demuxer is not part of the engine yet.
    std::fclose(file);
    return -1;
}
