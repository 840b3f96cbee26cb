// The multimedia predictor on its own records.
#include "tests/archive/rar_test_util.h"

namespace {

TEST(AudioPredictor, FirstByteAfterAReset) {
    auto st = fresh_state();
    EXPECT_EQ(rar_decode_audio_byte(*st, 5), 0xFB);
    const AudioChannel& v = st->channels[0];
    EXPECT_EQ(v.prev_delta, -5);
    EXPECT_EQ(st->cross_delta, -5);
    EXPECT_EQ(v.last_out, -5);
    EXPECT_EQ(v.count, 1u);
}

TEST(AudioPredictor, SecondChannelUsesTheCrossDeltaOfTheFirst) {
    auto st = fresh_state();
    st->channels[1].w5 = 8;  // prediction = cross_delta exactly
    st->cur_channel = 0;
    rar_decode_audio_byte(*st, 5);  // channel 0: cross_delta -5
    st->cur_channel = 1;
    // (8 * -5) >> 3 = -5, cut to a byte 0xFB; minus 1.
    EXPECT_EQ(rar_decode_audio_byte(*st, 1), 0xFA);
    EXPECT_EQ(st->channels[1].count, 1u);
    EXPECT_EQ(st->channels[0].count, 1u) << "channel 0's record is left alone";
}

TEST(AudioPredictor, WeightsAdaptEvery32BytesWithinTheirLimits) {
    // At the 32nd byte the smallest error sum picks the weight to move; with
    // all others far larger, the chosen one wins whatever this byte adds.
    struct Case {
        int index;
        int32_t before;
        int32_t after;
    } cases[] = {
        {1, -16, -17}, {1, -17, -17},  // lowered to -17, never below
        {2, 15, 16},   {2, 16, 16},    // raised to 16, never above
        {3, 0, -1},    {4, 0, 1},      {5, 0, -1}, {6, 0, 1},
        {7, 0, -1},    {8, 0, 1},      {9, -17, -17}, {10, 16, 16},
        {0, 3, 3},                      // index 0: no change
    };
    for (const Case& c : cases) {
        auto st = fresh_state();
        AudioChannel& v = st->channels[0];
        int32_t* weights[5] = {&v.w1, &v.w2, &v.w3, &v.w4, &v.w5};
        int32_t* w = c.index ? weights[(c.index - 1) / 2] : &v.w1;
        *w = c.before;
        v.count = 31;
        for (int i = 0; i < 11; i++) rar_audio_error_sum(v, i) = 50000;
        rar_audio_error_sum(v, c.index) = 0;
        rar_decode_audio_byte(*st, 0);
        EXPECT_EQ(*w, c.after) << "index " << c.index << " from " << c.before;
        for (int i = 0; i < 11; i++) EXPECT_EQ(rar_audio_error_sum(v, i), 0u) << "sums start again";
    }
}

TEST(AudioPredictor, EqualSumsPickIndexZero) {
    auto st = fresh_state();
    AudioChannel& v = st->channels[0];
    v.w1 = v.w2 = v.w3 = v.w4 = v.w5 = 5;
    for (int i = 0; i < 32; i++) rar_decode_audio_byte(*st, 0);  // all inputs zero: every sum stays 0
    EXPECT_EQ(v.count, 32u);
    for (int32_t w : {v.w1, v.w2, v.w3, v.w4, v.w5}) EXPECT_EQ(w, 5);
}

TEST(AudioPredictor, TheRhythmIsPerChannel) {
    auto st = fresh_state();
    st->channels[0].w1 = 1;
    for (int i = 0; i < 11; i++) rar_audio_error_sum(st->channels[0], i) = 50000;
    rar_audio_error_sum(st->channels[0], 2) = 0;  // would raise w1 at channel 0's 32nd byte
    for (int i = 0; i < 31 * 4; i++) {
        st->cur_channel = i % 4;
        rar_decode_audio_byte(*st, 0);
    }
    EXPECT_EQ(st->channels[0].w1, 1) << "31 bytes of channel 0 in 124: not yet";
    st->cur_channel = 0;
    rar_decode_audio_byte(*st, 0);
    EXPECT_EQ(st->channels[0].w1, 2);
}

}  // namespace
