/*
 * Opens a media file, records the parameters of the best video and audio streams, then feeds every
 * packet to its stream's decoder and drains the ready frames into a VideoFileContents. A Reader
 * owns all libav objects, so every early return frees them. After the last packet both decoders
 * are flushed and drained once more. Hard failures stop with a short error text, but a picture in
 * an unhandled format only records the text and reading goes on.
 */
#include "tests/support/video_file.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Owns the demuxer, both decoder contexts, one reused packet and one reused frame. The libav free
// functions accept pointers still left null, so a partly set up Reader can be destroyed.
struct Reader {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Reader() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

AVCodecContext* open_decoder(AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, stream->codecpar);
    c->pkt_timebase = stream->time_base;
    c->thread_count = 1;
    // A failed open frees the context, which sets c to null, so the caller gets nullptr just as
    // for a missing codec.
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
}

// RGB from the decoder's picture: packed RGB as is, planar GBR reordered.
bool to_rgb(const AVFrame* f, std::vector<uint8_t>* out) {
    out->resize(size_t(f->width) * f->height * 3);
    uint8_t* o = out->data();
    for (int y = 0; y < f->height; ++y) {
        for (int x = 0; x < f->width; ++x, o += 3) {
            if (f->format == AV_PIX_FMT_GBRP) {
                // In GBRP plane 0 holds green, plane 1 blue and plane 2 red, hence the reordering
                // into R, G, B.
                o[0] = f->data[2][y * f->linesize[2] + x];
                o[1] = f->data[0][y * f->linesize[0] + x];
                o[2] = f->data[1][y * f->linesize[1] + x];
            } else if (f->format == AV_PIX_FMT_RGB24) {
                std::memcpy(o, f->data[0] + y * f->linesize[0] + 3 * x, 3);
            } else {
                // Any other format stops at the first pixel and leaves the buffer sized but
                // unfilled.
                return false;
            }
        }
    }
    return true;
}

void drain(Reader& r, AVCodecContext* c, AVStream* stream, bool pixels, VideoFileContents& out) {
    while (avcodec_receive_frame(c, r.frame) == 0) {
        // Timestamps are converted through the stream's time base: 3003 at 1/30000 gives 0.1001 s.
        // A frame without a timestamp records -1.
        double at = r.frame->best_effort_timestamp == AV_NOPTS_VALUE
                        ? -1
                        : double(r.frame->best_effort_timestamp) * av_q2d(stream->time_base);
        if (c == r.video) {
            out.frame_times.push_back(at);
            if (pixels) {
                out.pictures.emplace_back();
                // Only the first failing picture sets the error; later pictures are still decoded
                // and appended.
                if (!to_rgb(r.frame, &out.pictures.back()) && out.error.empty())
                    out.error = "picture format " + out.pixel_format;
            }
        } else {
            // audio_start stays -1 until the first decoded audio frame, whose time it then keeps.
            if (out.audio_start < 0) out.audio_start = at;
            out.sample_frames += size_t(r.frame->nb_samples);
            if (pixels && r.frame->format == AV_SAMPLE_FMT_S16) {
                const int16_t* s = reinterpret_cast<const int16_t*>(r.frame->data[0]);
                // Packed S16 keeps all channels interleaved in data[0], so nb_samples times
                // channels values are copied. Other sample formats only add to sample_frames.
                out.samples.insert(out.samples.end(), s, s + size_t(r.frame->nb_samples) * out.channels);
            }
        }
        av_frame_unref(r.frame);
    }
}

}  // namespace

VideoFileContents read_video_file(const std::string& path, bool decode_pixels) {
    VideoFileContents out;
    Reader r;
    if (avformat_open_input(&r.format, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    if (avformat_find_stream_info(r.format, nullptr) < 0) {
        out.error = "no stream info";
        return out;
    }
    out.duration = r.format->duration == AV_NOPTS_VALUE ? 0 : double(r.format->duration) / AV_TIME_BASE;
    int vi = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi < 0 || ai < 0) {
        out.error = "a stream is missing";
        return out;
    }
    AVStream* vs = r.format->streams[vi];
    AVStream* as = r.format->streams[ai];
    out.video_codec = avcodec_get_name(vs->codecpar->codec_id);
    out.audio_codec = avcodec_get_name(as->codecpar->codec_id);
    const char* pf = av_get_pix_fmt_name(AVPixelFormat(vs->codecpar->format));
    out.pixel_format = pf ? pf : "";
    out.width = vs->codecpar->width;
    out.height = vs->codecpar->height;
    out.frame_rate = av_q2d(vs->avg_frame_rate);
    out.sample_rate = as->codecpar->sample_rate;
    out.channels = as->codecpar->ch_layout.nb_channels;
    r.video = open_decoder(vs);
    r.audio = open_decoder(as);
    if (!r.video || !r.audio) {
        out.error = "no decoder";
        return out;
    }
    while (av_read_frame(r.format, r.packet) >= 0) {
        // Packets from any other stream have no decoder and are only released.
        AVCodecContext* c = r.packet->stream_index == vi ? r.video : r.packet->stream_index == ai ? r.audio : nullptr;
        if (c) {
            avcodec_send_packet(c, r.packet);
            drain(r, c, c == r.video ? vs : as, decode_pixels, out);
        }
        av_packet_unref(r.packet);
    }
    // A null packet puts the decoder into draining mode, so the frames it still holds come out in
    // the drain that follows.
    avcodec_send_packet(r.video, nullptr);
    drain(r, r.video, vs, decode_pixels, out);
    avcodec_send_packet(r.audio, nullptr);
    drain(r, r.audio, as, decode_pixels, out);
    return out;
}
