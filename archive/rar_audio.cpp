// The multimedia predictor on the reader's own state; the arithmetic is in
// rar_audio_predictor.h.
#include "archive/rar_audio_predictor.h"

unsigned char rar_decode_audio_byte(RarState& st, uint32_t s) {
    return rar_predict_audio_byte(st.channels[st.cur_channel & 3], st.cross_delta, s);
}
