// The multimedia mode's predictor: each byte is coded as the difference from a
// prediction made of the channel's recent deltas and the last delta of any
// channel, with five weights per channel that move by one step every 32 bytes
// of that channel towards whichever change would have erred least.
// Inline so that the decoder's loop runs it without a call; the channel and
// the last delta of any channel are the caller's (see rar_decode_audio_byte).
#pragma once

#include "archive/rar_internal.h"

namespace rar_audio_detail {

inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

inline int32_t sign_extend8(int32_t v) { return ((v & 0xFF) ^ 0x80) - 0x80; }

// A weight may go down to -17 but up to 16 only.
inline void lower(int32_t& w) {
    if (w >= -16) w--;
}
inline void raise(int32_t& w) {
    if (w < 16) w++;
}

}  // namespace rar_audio_detail

inline unsigned char rar_predict_audio_byte(AudioChannel& v, int32_t& cross_delta, uint32_t s) {
    using namespace rar_audio_detail;
    v.count++;
    v.p4 = v.p3;
    v.p3 = v.p2;
    v.p2 = v.prev_delta - v.p1;
    v.p1 = v.prev_delta;
    int32_t sum = 8 * v.last_out + v.w1 * v.p1 + v.w2 * v.p2 + v.w3 * v.p3 + v.w4 * v.p4 + v.w5 * cross_delta;
    // Arithmetic shift of a possibly negative sum, written so that it does
    // not depend on how the compiler shifts negative numbers.
    int32_t pred = (sum >= 0 ? sum >> 3 : ~(~sum >> 3)) & 0xFF;
    int32_t out = pred - int32_t(s);
    int32_t e = sign_extend8(int32_t(s)) * 8;
    int32_t c = cross_delta;
    v.err[0] += uint32_t(abs32(e));
    v.err[1] += uint32_t(abs32(e - v.p1));
    v.err[2] += uint32_t(abs32(e + v.p1));
    v.err[3] += uint32_t(abs32(e - v.p2));
    v.err[4] += uint32_t(abs32(e + v.p2));
    v.err[5] += uint32_t(abs32(e - v.p3));
    v.err[6] += uint32_t(abs32(e + v.p3));
    v.err[7] += uint32_t(abs32(e - v.p4));
    v.err[8] += uint32_t(abs32(e + v.p4));
    v.err[9] += uint32_t(abs32(e - c));
    v.err[10] += uint32_t(abs32(e + c));
    int32_t d = sign_extend8(out - v.last_out);
    v.prev_delta = d;
    cross_delta = d;
    v.last_out = out;
    if (v.count % 32 == 0) {
        int best = 0;
        for (int i = 1; i < 11; i++)
            if (v.err[i] < v.err[best]) best = i;
        for (uint32_t& x : v.err) x = 0;
        switch (best) {
            case 1: lower(v.w1); break;
            case 2: raise(v.w1); break;
            case 3: lower(v.w2); break;
            case 4: raise(v.w2); break;
            case 5: lower(v.w3); break;
            case 6: raise(v.w3); break;
            case 7: lower(v.w4); break;
            case 8: raise(v.w4); break;
            case 9: lower(v.w5); break;
            case 10: raise(v.w5); break;
            default: break;
        }
    }
    return (unsigned char)(out & 0xFF);
}
