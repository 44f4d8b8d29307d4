// The ALSA renderer against alsa-lib's "null" PCM (no sound card needed) and
// against a device that does not exist.
#include "render/alsa/audio_render_alsa.h"

#include "audio_test_util.h"
#include "foundation/media_format.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Drives the renderer by device name. One that cannot be opened must fail both in Start and in the
// factory that reads VQ_AUDIO, while the null PCM goes through play, pause, flush and replay with
// the clock as the measure of progress.
TEST(AudioRenderAlsa, MissingDeviceMeansNoRenderer)
{
    VQPlayerAudioRenderAlsa r("vq_no_such_device");
    r.Configure(16, 2, 44100);
    EXPECT_EQ(r.Start(), 0);

    setenv("VQ_AUDIO", "alsa:vq_no_such_device", 1);
    VQMediaFormat format;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 3;
    format.audio.sampleRate = 44100;
    EXPECT_EQ(VQPlayerAudioRenderCreate(format, 0), nullptr);
    unsetenv("VQ_AUDIO");
}

TEST(AudioRenderAlsa, PlaysIntoTheNullPcm)
{
    VQPlayerAudioRenderAlsa r("null");
    r.Configure(16, 2, 48000);
    if (!r.Start())
        GTEST_SKIP() << "alsa-lib has no \"null\" PCM here";
    EXPECT_EQ(r.rendererKind, kVQAudioRenderAlsa);
    ASSERT_EQ(r.Play(), 1);
    EXPECT_EQ(r.SetVolume(40), 1);
    // At 48000 Hz stereo a chunk is 7680 bytes, so each block completes one and adds 100 bytes to
    // the remainder: 20 blocks make 20 chunks and the clock ends at 800.
    const auto block = testPattern(7680 + 100, 1);
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(submitWaiting(r, block, i * 40));
    ASSERT_TRUE(waitQueueDrained(r));
    EXPECT_EQ(r.clock.load(), 800);
    EXPECT_EQ(r.Pause(), 1);
    EXPECT_EQ(r.Flush(), 1);
    EXPECT_EQ(r.Play(), 1);
    ASSERT_TRUE(submitWaiting(r, block, 2000));
    ASSERT_TRUE(waitQueueDrained(r));
    EXPECT_EQ(r.clock.load(), 2000);
}
