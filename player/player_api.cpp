// Player creation and destruction.
#include "player/player_api.h"

#include "foundation/log.h"
#include "player/player_direct.h"
#include "player/player_file.h"
#include "player/player_seeker.h"
#include "player/player_stream.h"
#include "source/splitter_base.h"

#include <new>

// Builds a player of the requested kind behind a handle and takes it down again. An unknown kind
// gives null before anything is allocated, and the nothrow new keeps a failed allocation from
// throwing. Opening by name uses the same creation and, on failure, the same destruction, which
// runs Close while the derived object is still whole.
VQPlayerHandle* VQPlayerCreate(int32_t kind)
{
    VQPlayerBase* player = nullptr;
    switch (kind) {
    case kVQPlayerFile:
        player = new (std::nothrow) VQPlayerFile();
        break;
    case kVQPlayerStreamRealTime:
        player = new (std::nothrow) VQPlayerStreamRealTime();
        break;
    case kVQPlayerStreamFile:
        player = new (std::nothrow) VQPlayerStreamFile();
        break;
    case kVQPlayerDirect:
        player = new (std::nothrow) VQPlayerDirect();
        break;
    case kVQPlayerSeeker:
        player = new (std::nothrow) VQPlayerSeeker();
        break;
    default:
        return nullptr;
    }
    return VQMakeHandle(player);
}

VQPlayerHandle* VQPlayerCreateByFileName(VQWindow window, const char* name)
{
    if (!name)
        return nullptr;
    VQPlayerHandle* handle = VQPlayerCreate(kVQPlayerFile);
    if (!handle)
        return nullptr;
    // Set before OpenFile, so the window is already stored when the open creates the components.
    handle->object->SetWindow(window);
    if (!handle->object->OpenFile(name)) {
        // The reason, asked again of the factory on this failure path only.
        int32_t why = kSplitterOpenOk;
        VQContainer kind = VQContainer::Unknown;
        // The splitter made here is a temporary, destroyed when the statement ends; if it opens,
        // the refusal came from the player's own set-up.
        const bool opens = VQPlayerSplitterCreateByFileName(name, &why, &kind) != nullptr;
        LogInfo("VQPlayerCreateByFileName failed %s: %s", name,
                opens ? "the player refused the file" : VQSplitterOpenFailureText(why, kind).c_str());
        VQPlayerDestroy(handle);
        return nullptr;
    }
    return handle;
}

void VQPlayerDestroy(VQPlayerHandle* handle)
{
    if (!handle)
        return;
    if (handle->object)
        handle->object->Close();
    delete handle;
}
