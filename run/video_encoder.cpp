/*
 * Encodes RGB pictures and interleaved 16-bit stereo into one file through libavformat and
 * libavcodec. State owns every FFmpeg object. open picks the matroska or mp4 muxer by kind, starts
 * the video encoder and then the audio one, opens the file and writes the header. add_frame
 * converts or copies each picture and stamps it with the next frame number, while add_samples
 * buffers sound until a whole encoder frame is ready. finish sends the last sound, drains both
 * encoders, writes the trailer and closes the file; any error is raised as a Failure naming
 * settings.path.
 */
#include "run/video_encoder.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/failure.h"

namespace {

// Samples are interleaved left, right, so pending holds two int16 per sample frame.
constexpr int kChannels = 2;

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Each deleter passes the address of its own copy, since these FFmpeg free functions also null the
// pointer they are given.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace


struct VideoEncoder::State {
    VideoSettings settings;
    AVFormatContext* format = nullptr;
    bool header_written = false;
    bool finished = false;

    CodecContext video, audio;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    Frame picture;  // in the encoder's pixel format
    SwsContext* scale = nullptr;
    // Video pts counted in the encoder's time base of 1/fps, one step per picture.
    int64_t next_frame = 0;

    Frame sound;
    std::vector<int16_t> pending;  // interleaved samples not yet a whole encoder frame
    int64_t next_sample = 0;       // audio pts of the next frame, in samples
    Packet packet;

    // The file is closed here only if finish did not already close it and null pb; nothing is
    // renamed or removed.
    ~State() {
        sws_freeContext(scale);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // A code of 0 means there is no library error text to append.
    [[noreturn]] void fail(const std::string& what, int code) {
        throw Failure("cannot write " + settings.path + ": " + what + (code ? ": " + error_text(code) : std::string()));
    }

    const AVCodec* find_encoder(const std::string& name, const char* what) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec)
            throw Failure("cannot write " + settings.path + ": the " + what + " encoder " + name +
                          " is not in this build of libavcodec");
        return codec;
    }

    void open_video() {
        bool lossless = settings.kind == VideoKind::Lossless;
        std::string name = settings.video_codec.empty() ? video_codec_name(settings.kind) : settings.video_codec;
        const AVCodec* codec = find_encoder(name, "video");
        video.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = video.get();
        // av_d2q makes a fraction with terms up to 100000: 60.0 gives 60/1 and a time base of
        // 1/60, and 29.97 gives 2997/100.
        AVRational rate = av_d2q(settings.fps, 100000);
        c->width = settings.width;
        c->height = settings.height;
        c->time_base = av_inv_q(rate);
        c->framerate = rate;
        c->pix_fmt = lossless ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
        // For example, at 60 fps the group is 120 frames, and at 29.97 fps it is int(60.44) = 60.
        c->gop_size = int(settings.fps * 2 + 0.5);  // a key frame every 2 s, to seek by
        c->flags |= AV_CODEC_FLAG_BITEXACT;
        // When the muxer wants global headers, the encoder puts its setup data in extradata rather
        // than in the stream.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Frame threads give the same bytes for the same count; the count
        // must not follow the machine's core count.
        c->thread_count = 2;
        if (!lossless) {
            // Only the yuv420p output gets these colour tags; the RGB stream keeps the encoder's
            // defaults.
            c->color_range = AVCOL_RANGE_MPEG;
            c->colorspace = AVCOL_SPC_SMPTE170M;
            c->color_primaries = AVCOL_PRI_SMPTE170M;
            c->color_trc = AVCOL_TRC_SMPTE170M;
        }
        AVDictionary* options = nullptr;
        // Matches both libx264 and libx264rgb: lossless gets qp 0 at ultrafast, the other kind crf
        // 18 at superfast. Other encoders get their defaults.
        if (name.rfind("libx264", 0) == 0) {
            av_dict_set(&options, "preset", lossless ? "ultrafast" : "superfast", 0);
            av_dict_set(&options, lossless ? "qp" : "crf", lossless ? "0" : "18", 0);
        }
        int code = avcodec_open2(c, codec, &options);
        // Options the encoder did not consume are freed on both outcomes.
        av_dict_free(&options);
        if (code < 0) fail("cannot start the video encoder " + name, code);

        video_stream = avformat_new_stream(format, nullptr);
        if (!video_stream) fail("no memory for the video stream", 0);
        // The muxer may change the stream's time base when it writes the header, which is why
        // encode rescales every packet.
        video_stream->time_base = c->time_base;
        video_stream->avg_frame_rate = rate;
        video_stream->r_frame_rate = rate;
        code = avcodec_parameters_from_context(video_stream->codecpar, c);
        if (code < 0) fail("video parameters", code);

        picture.reset(av_frame_alloc());
        picture->format = c->pix_fmt;
        picture->width = c->width;
        picture->height = c->height;
        // Alignment 0 lets the library choose, so linesize can exceed width*3; this is why the
        // lossless path copies row by row.
        if (!picture || av_frame_get_buffer(picture.get(), 0) < 0) fail("no memory for a picture", 0);
        if (!lossless) {
            // Converts between RGB24 and the encoder's format at the same size; lossless pictures
            // need no conversion because that encoder takes RGB24.
            scale = sws_getContext(c->width, c->height, AV_PIX_FMT_RGB24, c->width, c->height, c->pix_fmt,
                                   SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!scale) fail("cannot convert RGB to " + std::string(av_get_pix_fmt_name(c->pix_fmt)), 0);
        }
    }

    void open_audio() {
        bool lossless = settings.kind == VideoKind::Lossless;
        std::string name = settings.audio_codec.empty() ? audio_codec_name(settings.kind) : settings.audio_codec;
        const AVCodec* codec = find_encoder(name, "audio");
        audio.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = audio.get();
        c->sample_rate = settings.sample_rate;
        av_channel_layout_default(&c->ch_layout, kChannels);
        // These formats match encode_sound: packed S16 is copied as it is, and planar float is
        // split per channel.
        c->sample_fmt = lossless ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        c->time_base = AVRational{1, settings.sample_rate};
        c->flags |= AV_CODEC_FLAG_BITEXACT;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->thread_count = 1;
        if (!lossless) c->bit_rate = 192000;
        int code = avcodec_open2(c, codec, nullptr);
        if (code < 0) fail("cannot start the audio encoder " + name, code);

        audio_stream = avformat_new_stream(format, nullptr);
        if (!audio_stream) fail("no memory for the audio stream", 0);
        audio_stream->time_base = c->time_base;
        code = avcodec_parameters_from_context(audio_stream->codecpar, c);
        if (code < 0) fail("audio parameters", code);

        sound.reset(av_frame_alloc());
        if (!sound) fail("no memory for sound", 0);
        // The delay is given in video frames and turned into samples: 3 frames at 1/60 with 48000
        // Hz is 2400 samples. It reads video->time_base, so the video must be opened first.
        next_sample = av_rescale_q(settings.audio_delay_frames, video->time_base, c->time_base);
    }

    void open() {
        // The file written is settings.file when given, else path; failure texts always name path.
        const std::string& file = settings.file.empty() ? settings.path : settings.file;
        const char* muxer = settings.kind == VideoKind::Lossless ? "matroska" : "mp4";
        int code = avformat_alloc_output_context2(&format, nullptr, muxer, file.c_str());
        // Nulled so the destructor has no context to free.
        if (code < 0 || !format) {
            format = nullptr;
            throw Failure("cannot write " + settings.path + ": the " + muxer + " muxer is not in this build of libavformat");
        }
        format->flags |= AVFMT_FLAG_BITEXACT;
        // Both streams must exist before the header is written, and audio comes second because it
        // reads the video's time base.
        open_video();
        open_audio();

        // The file is created only after both encoders have started.
        code = avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
        if (code < 0) throw Failure("cannot write " + settings.path + ": " + error_text(code));
        AVDictionary* options = nullptr;
        // The index in front lets a browser start playing before it has the whole file.
        if (settings.kind == VideoKind::Sharing) av_dict_set(&options, "movflags", "+faststart", 0);
        code = avformat_write_header(format, &options);
        av_dict_free(&options);
        if (code < 0) fail("cannot start the file", code);
        header_written = true;
        // Allocated last, as only encode uses it.
        packet.reset(av_packet_alloc());
        if (!packet) fail("no memory for a packet", 0);
    }

    // Sends one frame (null: the end) and writes every packet that comes out.
    void encode(AVCodecContext* c, AVStream* stream, AVFrame* frame) {
        int code = avcodec_send_frame(c, frame);
        if (code < 0) fail("encoding", code);
        for (;;) {
            code = avcodec_receive_packet(c, packet.get());
            // EAGAIN means the encoder wants more input; EOF comes after a null frame has been
            // fully drained.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
            if (code < 0) fail("encoding", code);
            av_packet_rescale_ts(packet.get(), c->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The write takes the packet's data and resets it, so the one packet is reused for
            // every receive.
            code = av_interleaved_write_frame(format, packet.get());
            if (code < 0) fail("writing", code);
        }
    }

    void add_frame(const uint8_t* rgb) {
        // The encoder may still hold the previous buffer; the picture then gets a fresh one before
        // it is overwritten.
        int code = av_frame_make_writable(picture.get());
        if (code < 0) fail("no memory for a picture", code);
        // The input is width*height*3 tightly packed bytes, top row first.
        int row = settings.width * 3;
        if (scale) {
            const uint8_t* planes[1] = {rgb};
            int strides[1] = {row};
            sws_scale(scale, planes, strides, 0, settings.height, picture->data, picture->linesize);
        } else {
            for (int y = 0; y < settings.height; ++y)
                std::memcpy(picture->data[0] + size_t(y) * picture->linesize[0], rgb + size_t(y) * row, size_t(row));
        }
        // Frame n is stamped n, which at a time base of 1/fps is n/fps seconds.
        picture->pts = next_frame++;
        encode(video.get(), video_stream, picture.get());
    }

    // Encodes `frames` frames from the front of `pending`.
    void encode_sound(int frames) {
        AVCodecContext* c = audio.get();
        // The fields are set on every call because av_frame_unref below clears them along with the
        // buffer.
        sound->nb_samples = frames;
        sound->format = c->sample_fmt;
        sound->sample_rate = c->sample_rate;
        int code = av_channel_layout_copy(&sound->ch_layout, &c->ch_layout);
        if (code >= 0) code = av_frame_get_buffer(sound.get(), 0);
        if (code < 0) fail("no memory for sound", code);
        const int16_t* in = pending.data();
        if (c->sample_fmt == AV_SAMPLE_FMT_S16) {
            std::memcpy(sound->data[0], in, size_t(frames) * kChannels * sizeof(int16_t));
        } else {  // AV_SAMPLE_FMT_FLTP
            float* left = reinterpret_cast<float*>(sound->data[0]);
            float* right = reinterpret_cast<float*>(sound->data[1]);
            for (int i = 0; i < frames; ++i) {
                // Dividing by 32768 maps -32768..32767 onto -1.0 up to just under 1.0.
                left[i] = float(in[2 * i]) / 32768.0f;
                right[i] = float(in[2 * i + 1]) / 32768.0f;
            }
        }
        sound->pts = next_sample;
        next_sample += frames;
        encode(c, audio_stream, sound.get());
        av_frame_unref(sound.get());
        // The caller guarantees that pending holds at least frames*2 samples.
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(frames) * kChannels);
    }

    int audio_frame_size() const {
        int size = audio->frame_size;
        // 4096 is the chunk used for an encoder that reports no fixed frame size.
        return size > 0 ? size : 4096;  // 0: the encoder takes any size
    }

    // With a frame size of 1024, adding 1500 frames encodes one frame of 1024 and keeps 476
    // pending.
    void add_samples(const int16_t* stereo, size_t frames) {
        pending.insert(pending.end(), stereo, stereo + frames * kChannels);
        int size = audio_frame_size();
        while (pending.size() >= size_t(size) * kChannels) encode_sound(size);
    }

    void finish() {
        if (!pending.empty()) {
            int left = int(pending.size() / kChannels);
            bool short_ok = audio->codec->capabilities &
                            (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
            // Without either capability, the rest is padded with zero samples: 476 left of 1024
            // adds 548 frames of silence.
            if (!short_ok) pending.resize(size_t(audio_frame_size()) * kChannels, 0);  // pad with silence
            encode_sound(short_ok ? left : audio_frame_size());
        }
        // Null frames flush each encoder's delayed packets before the trailer.
        encode(video.get(), video_stream, nullptr);
        encode(audio.get(), audio_stream, nullptr);
        int code = av_write_trailer(format);
        if (code < 0) fail("finishing the file", code);
        // Catches write errors left in the I/O context by earlier buffered writes.
        code = format->pb->error;
        if (code < 0) fail("writing", code);
        // closep nulls pb, so the destructor will not close the file again.
        code = avio_closep(&format->pb);
        if (code < 0) fail("closing the file", code);
        finished = true;
    }
};

// The log level is process-wide. Settings are stored before open, which reads them and names their
// path in failures.
VideoEncoder::VideoEncoder(const VideoSettings& settings) : state_(std::make_unique<State>()) {
    // The encoders' reports would go to standard error; every failure is
    // raised with its own text instead.
    av_log_set_level(AV_LOG_QUIET);
    state_->settings = settings;
    state_->open();
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::add_frame(const uint8_t* rgb) { state_->add_frame(rgb); }

void VideoEncoder::add_samples(const int16_t* stereo, size_t frames) {
    // A call with zero frames does nothing.
    if (frames) state_->add_samples(stereo, frames);
}

void VideoEncoder::finish() {
    // A second call does nothing; if finish raised an error, finished stays false and a later call
    // runs it again.
    if (!state_->finished) state_->finish();
}
