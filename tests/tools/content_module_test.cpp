/*
 * Loads generated XM bytes into libopenmpt to check the song's length, order list, instrument and
 * channel counts, looping, and a mix whose low and high bands pulse without clipping. render_once
 * plays the song once in 512-frame blocks, mixes each block to mono, and keeps two spectrum_fft512
 * bins plus the sample peak. quantile and pulses then judge those series. A small hand-made song
 * also goes through xm_encode and is read back cell by cell.
 */
#include "tools/content/content.h"
#include "tools/content/xm.h"

#include "platform/spectrum.h"

#include <gtest/gtest.h>

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace {

std::unique_ptr<openmpt::module> open(const std::vector<uint8_t>& bytes) {
    std::ostringstream log;
    auto m = std::make_unique<openmpt::module>(bytes, log);
    // Dither is turned off so that no added noise changes the rendered samples between runs.
    m->ctl_set_integer("dither", 0);
    return m;
}

struct Bands {
    std::vector<float> low, high;  // bins 20 and 50, one reading per 512 frames
    int peak = 0;
};

Bands render_once(openmpt::module& m) {
    Bands b;
    int16_t frames[512 * 2];
    // The loop ends at the first short read, where the song ends under the default repeat count. A
    // partly filled last block is dropped.
    while (m.read_interleaved_stereo(44100, 512, frames) == 512) {
        float mono[512];
        for (int i = 0; i < 512; ++i) {
            // Left and right are averaged and scaled to about -1..1: 16384 and 0 give 0.25.
            mono[i] = (float(frames[2 * i]) + float(frames[2 * i + 1])) * (0.5f / 32768.0f);
            b.peak = std::max({b.peak, std::abs(int(frames[2 * i])), std::abs(int(frames[2 * i + 1]))});
        }
        float spectrum[256];
        spectrum_fft512(mono, spectrum);
        b.low.push_back(spectrum[20]);
        b.high.push_back(spectrum[50]);
    }
    return b;
}

float quantile(std::vector<float> v, double q) {
    std::sort(v.begin(), v.end());
    // The index is q·(n−1) rounded down, so 0.99 of 5000 values picks index 4949. An empty series
    // gives 0.
    return v.empty() ? 0.0f : v[size_t(q * double(v.size() - 1))];
}

// Times the band rises through `level` from below half of it: hits, not hum.
int pulses(const std::vector<float>& v, float level) {
    int count = 0;
    bool armed = true;
    for (float x : v) {
        // A count disarms until the value falls below half the level, so one long hit counts once.
        // At 0.012, the series 0.013, 0.011, 0.013 is one pulse, while 0.013, 0.005, 0.013 is two.
        if (armed && x >= level) ++count, armed = false;
        if (x < level / 2) armed = true;
    }
    return count;
}

TEST(ContentModule, PlaysAMinuteAndMoreBeforeItLoops) {
    auto m = open(content_module());
    EXPECT_GE(m->get_duration_seconds(), 60.0);
    EXPECT_NEAR(m->get_duration_seconds(), 76.8, 0.01) << "ten patterns of 64 rows at 0.12 s";
    EXPECT_EQ(m->get_num_orders(), 10);
    EXPECT_EQ(m->get_num_instruments(), 8);
    EXPECT_EQ(m->get_num_channels(), 12);
    EXPECT_EQ(m->get_metadata("type"), "xm");

    // Looping goes on without a gap into the groove, not into silence.
    m->set_repeat_count(-1);
    // With endless repeat, starting 0.8 s before the 76.8 s end makes the one-second read run
    // through the loop point.
    m->set_position_seconds(76.0);
    int16_t frames[44100 * 2];
    ASSERT_EQ(m->read_interleaved_stereo(44100, 44100, frames), 44100u);
    int loud = 0;
    // Indices 44100 to 88199 count samples of both channels. They cover frames 22050 to 44099, the
    // half second from 76.5 s that spans the loop point at 76.8 s.
    for (int i = 44100; i < 88200; ++i) loud = std::max(loud, std::abs(int(frames[i])));
    EXPECT_GT(loud, 3000) << "the second after the loop point is not silent";
}

TEST(ContentModule, BeatMakesTheWatchedBandsPulseWithoutClipping) {
    auto m = open(content_module());
    Bands b = render_once(*m);
    ASSERT_GT(b.low.size(), 5000u);  // 76.8 s in steps of 512 frames
    EXPECT_LT(b.peak, 32767) << "the mix never reaches full scale";

    struct Case {
        const char* band;
        const std::vector<float>& values;
    };
    for (const Case& c : {Case{"bin 20", b.low}, Case{"bin 50", b.high}}) {
        SCOPED_TRACE(c.band);
        // The 25th percentile stands for the gaps between hits and the 99th for the hits
        // themselves.
        float quiet = quantile(c.values, 0.25), loud = quantile(c.values, 0.99);
        EXPECT_GT(loud, 0.015f) << "hits reach what the show can see";
        EXPECT_LT(quiet, loud / 8) << "and fall back in between";
        EXPECT_GT(pulses(c.values, 0.012f), 100) << "many separate hits over the song";
    }
}

TEST(ContentModule, GeneratorIsDeterministic) {
    EXPECT_TRUE(content_module() == content_module());
    EXPECT_TRUE(content_png(content_report_picture()) == content_png(content_report_picture()));
}

// The writer on a small song, read back by libopenmpt: packed cells of every
// shape, a key-off, an effect without parameter, names and the order list.
TEST(ContentModule, WriterRoundTripsThroughAPlayer) {
    XmSong song;
    song.name = "round trip";
    song.channels = 4;
    song.order = {1, 0, 1};
    song.restart = 1;
    XmPattern empty(16, 4), busy(32, 4);
    busy.at(0, 0) = XmCell{49, 1, xm_volume(40), 0x0C, 0x20};  // every field: five raw bytes
    busy.at(1, 1).note = kXmKeyOff;                             // note only
    busy.at(2, 2).effect = 0x0F;                                // effect without parameter
    busy.at(2, 2).param = 0;
    busy.at(3, 3).instrument = 1;
    busy.at(3, 3).param = 0x33;  // parameter without effect (arpeggio)
    busy.at(31, 3).note = 96;
    song.patterns = {empty, busy};
    XmInstrument in;
    in.name = "square";
    in.sample.name = "square";
    // Values are 32 high then 32 low, one square period over the 64-sample loop.
    for (int i = 0; i < 64; ++i) in.sample.data.push_back(int16_t(i < 32 ? 30000 : -30000));
    in.sample.loop_length = 64;
    in.volume_envelope = {{0, 64}, {10, 32}};
    in.volume_sustain = 1;
    song.instruments = {in};

    auto m = open(xm_encode(song));
    EXPECT_EQ(m->get_metadata("title"), "round trip");
    ASSERT_EQ(m->get_num_patterns(), 2);
    EXPECT_EQ(m->get_pattern_num_rows(0), 16);
    EXPECT_EQ(m->get_pattern_num_rows(1), 32);
    EXPECT_EQ(m->get_num_orders(), 3);
    EXPECT_EQ(m->get_order_pattern(0), 1);
    EXPECT_EQ(m->get_order_pattern(1), 0);
    ASSERT_EQ(m->get_num_instruments(), 1);
    EXPECT_EQ(m->get_instrument_names()[0], "square");

    using openmpt::module;
    auto cell = [&](int row, int channel, int command) {
        return int(m->get_pattern_row_channel_command(1, row, channel, command));
    };
    // The player numbers notes its own way; the distance between two is what was written.
    EXPECT_EQ(cell(31, 3, module::command_note) - cell(0, 0, module::command_note), 96 - 49);
    EXPECT_EQ(cell(0, 0, module::command_instrument), 1);
    EXPECT_EQ(cell(0, 0, module::command_volume), 40);
    EXPECT_EQ(cell(0, 0, module::command_parameter), 0x20);
    EXPECT_EQ(cell(3, 3, module::command_instrument), 1);
    EXPECT_EQ(cell(3, 3, module::command_parameter), 0x33);
    // Row 5 of channel 2 was never written.
    EXPECT_EQ(cell(5, 2, module::command_note), 0) << "empty cells stay empty";
    EXPECT_NE(cell(1, 1, module::command_note), 0) << "key off";

    // The square sounds: the delta-coded 16-bit sample decodes to full swings.
    m->set_position_order_row(0, 0);
    int16_t frames[4410 * 2];
    m->read_interleaved_stereo(44100, 4410, frames);
    int peak = 0;
    for (int16_t v : frames) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 1000);
}

}  // namespace
