/*
 * Turns the frame loop's pictures and sound into files on worker threads. frame() and samples()
 * copy what they are given into a job and push it onto a BoundedQueue; workers pop the jobs, write
 * them, and hand picture buffers back to a BufferPool for later frames. PngOutput runs several
 * workers that each encode one numbered PNG per job, while VideoOutput runs one worker so the
 * writer gets pictures and sound in the order they were pushed. A worker never throws: its failure
 * goes into FirstError, and finish() closes the queue, joins the workers and raises that text. The
 * PNG encoder builds the signature, IHDR, one IDAT and IEND in per-thread scratch buffers.
 */
#include "run/capture_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "run/capture_queue.h"
#include "files/safe_file.h"
#include "platform/failure.h"

#include <libdeflate.h>

namespace {

// Picture buffers go round between the frame loop and the workers instead of
// being allocated for every frame: a 1.4 MB allocation is fresh pages each time.
class BufferPool {
public:
    // The lock covers only the free list, and resize runs outside it, so a worker giving a buffer
    // back is not held up by a resize.
    std::vector<uint8_t> take(size_t bytes) {
        std::vector<uint8_t> buffer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                buffer = std::move(free_.back());
                free_.pop_back();
            }
        }
        buffer.resize(bytes);
        return buffer;
    }
    void give(std::vector<uint8_t> buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> free_;
};

// The first failure wins; later ones are consequences.
class FirstError {
public:
    // An empty text counts as no failure, so a later non-empty one can still be kept.
    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.empty()) text_ = text;
    }
    std::string get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

struct PngJob {
    uint64_t index = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

class PngOutput : public CaptureOutput {
public:
    // The queue holds 2*threads+1 jobs: with 4 threads, 9 pictures may wait before frame() blocks
    // in push.
    PngOutput(const std::string& dir, unsigned threads) : dir_(dir), queue_(2 * threads + 1) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~PngOutput() override { stop(); }

    void frame(const uint8_t* rgb, int width, int height) override {
        PngJob job;
        // Indices come from a counter on the calling thread, so file names follow the order of the
        // calls even when workers finish out of order.
        job.index = next_++;
        job.width = width;
        job.height = height;
        job.rgb = pool_.take(size_t(width) * height * 3);
        // After this copy the caller may reuse its buffer as soon as frame() returns.
        std::memcpy(job.rgb.data(), rgb, job.rgb.size());
        queue_.push(std::move(job));
    }
    void samples(const int16_t*, size_t) override {}
    // Joining first means every queued picture has been written or has failed before the error is
    // read.
    void finish() override {
        stop();
        std::string text = error();
        if (!text.empty()) throw Failure(text);
    }
    std::string error() const override { return error_.get(); }

private:
    void work() {
        PngJob job;
        while (queue_.pop(&job)) {
            char name[32];
            // Index 42 gives "/frame-000042.png"; 32 bytes fit the prefix, 20 digits, ".png" and
            // the terminator.
            std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(job.index));
            std::string error;
            if (!write_png_file(dir_ + name, job.rgb.data(), job.width, job.height, &error)) error_.set(error);
            pool_.give(std::move(job.rgb));
        }
    }
    // close() lets the workers drain what is queued and then see pop() return false; the joinable
    // check lets the destructor call this again after finish().
    void stop() {
        queue_.close();
        for (std::thread& worker : workers_)
            if (worker.joinable()) worker.join();
    }

    std::string dir_;
    BoundedQueue<PngJob> queue_;
    BufferPool pool_;
    FirstError error_;
    uint64_t next_ = 0;
    std::vector<std::thread> workers_;
};

// A picture or a piece of sound, in the order the frame loop made them.
struct VideoJob {
    std::vector<uint8_t> rgb;
    std::vector<int16_t> sound;
};

class VideoOutput : public CaptureOutput {
public:
    explicit VideoOutput(const VideoSettings& settings)
        : settings_(settings), writer_(std::make_unique<VideoWriter>(settings)), queue_(8) {
        worker_ = std::thread([this] { work(); });
    }
    ~VideoOutput() override { stop(); }  // an unfinished writer removes its file

    void frame(const uint8_t* rgb, int width, int height) override {
        // A picture of another size is not queued at all; the error reaches the caller through
        // error() and finish().
        if (width != settings_.width || height != settings_.height) {
            error_.set("cannot write " + settings_.path + ": the picture changed size to " + std::to_string(width) +
                       "x" + std::to_string(height));
            return;
        }
        VideoJob job;
        job.rgb = pool_.take(size_t(width) * height * 3);
        std::memcpy(job.rgb.data(), rgb, job.rgb.size());
        queue_.push(std::move(job));
    }
    void samples(const int16_t* stereo, size_t frames) override {
        VideoJob job;
        // frames counts stereo pairs, so 441 frames copy 882 values.
        job.sound.assign(stereo, stereo + frames * 2);
        queue_.push(std::move(job));
    }
    void finish() override {
        stop();
        std::string text = error();
        // The writer is completed only when no worker failed, and it is destroyed before any
        // Failure is raised.
        if (text.empty()) {
            try {
                writer_->finish();
            } catch (const Failure& failure) {
                text = failure.text;
            }
        }
        writer_.reset();
        if (!text.empty()) throw Failure(text);
    }
    std::string error() const override { return error_.get(); }

private:
    void work() {
        VideoJob job;
        bool failed = false;
        while (queue_.pop(&job)) {
            if (failed) continue;  // keep taking, so the frame loop never waits on a dead writer
            try {
                // An empty picture marks a sound job, since samples() leaves rgb empty.
                if (!job.rgb.empty()) {
                    writer_->add_frame(job.rgb.data());
                    pool_.give(std::move(job.rgb));
                } else {
                    writer_->add_samples(job.sound.data(), job.sound.size() / 2);
                }
            } catch (const Failure& failure) {
                error_.set(failure.text);
                failed = true;
            }
        }
    }
    void stop() {
        queue_.close();
        if (worker_.joinable()) worker_.join();
    }

    VideoSettings settings_;
    std::unique_ptr<VideoWriter> writer_;
    BoundedQueue<VideoJob> queue_;
    BufferPool pool_;
    FirstError error_;
    std::thread worker_;
};

}  // namespace

namespace {

// PNG integers are big-endian: 800 becomes the bytes 00 00 03 20.
void put_u32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Ends the chunk opened at `chunk_at`, whose data is everything after its
// type: fills in its length and appends its CRC.
void close_chunk(std::vector<uint8_t>& out, size_t chunk_at) {
    // Length and type take the first 8 bytes; the CRC covers type and data, so an IHDR with 13
    // data bytes gets length 13 and a CRC over 17 bytes.
    size_t data_length = out.size() - chunk_at - 8;
    put_u32(&out[chunk_at], uint32_t(data_length));
    uint32_t crc = uint32_t(libdeflate_crc32(0, &out[chunk_at + 4], data_length + 4));
    out.resize(out.size() + 4);
    put_u32(&out[out.size() - 4], crc);
}

// Leaves the length for close_chunk and returns an offset rather than a pointer, since later
// resizes may move the vector's storage.
size_t open_chunk(std::vector<uint8_t>& out, const char type[4]) {
    size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(&out[at + 4], type, 4);
    return at;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The rows with their filter bytes, and the file, kept per thread: fresh
// megabyte buffers for every frame would be fresh pages every time.
struct PngScratch {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> file;
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    // The level the current compressor was made for; a different level makes a new compressor.
    int level = -1;
};

bool encode_png_into(const uint8_t* rgb, int width, int height, const PngSettings& settings, PngScratch& scratch) {
    std::vector<uint8_t>& out = scratch.file;
    out.clear();
    if (width <= 0 || height <= 0) return false;
    // The compressor is kept across calls and rebuilt only when it is missing or the level
    // changed.
    if (scratch.level != settings.level || !scratch.compressor) {
        scratch.compressor.reset(libdeflate_alloc_compressor(settings.level));
        scratch.level = settings.level;
        if (!scratch.compressor) return false;
    }
    // Filter type 0 on every row: at the fast levels the filters cost more
    // time than they save bytes on these pictures.
    const size_t row = size_t(width) * 3;
    // One filter byte before each row: an 800x600 picture gives 2401 bytes a row, 1,440,600 in
    // all.
    scratch.rows.resize((row + 1) * size_t(height));
    for (size_t y = 0; y < size_t(height); ++y) {
        uint8_t* to = &scratch.rows[y * (row + 1)];
        to[0] = 0;
        std::memcpy(to + 1, rgb + y * row, row);
    }

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Reserving the whole file first (signature 8, IHDR 25, IDAT's own 12, the bound, IEND 12)
    // keeps the resizes below within one allocation.
    size_t bound = libdeflate_zlib_compress_bound(scratch.compressor.get(), scratch.rows.size());
    out.reserve(8 + 25 + 12 + bound + 12);
    out.assign(kSignature, kSignature + 8);

    size_t chunk = open_chunk(out, "IHDR");
    out.resize(out.size() + 13);
    uint8_t* header = &out[chunk + 8];
    put_u32(header, uint32_t(width));
    put_u32(header + 4, uint32_t(height));
    header[8] = 8;   // bits per channel
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced
    close_chunk(out, chunk);

    chunk = open_chunk(out, "IDAT");
    size_t data_at = out.size();
    // The worst case is made room for first; libdeflate returns 0 when the output does not fit,
    // and PNG chunk lengths cannot exceed 2^31-1.
    out.resize(data_at + bound);
    size_t packed = libdeflate_zlib_compress(scratch.compressor.get(), scratch.rows.data(), scratch.rows.size(),
                                             &out[data_at], bound);
    if (packed == 0 || packed > 0x7FFFFFFF) return false;
    // Trimmed to the packed size before closing, so the chunk length and CRC cover only real data.
    out.resize(data_at + packed);
    close_chunk(out, chunk);

    close_chunk(out, open_chunk(out, "IEND"));
    return true;
}

PngScratch& thread_scratch() {
    // Each thread keeps its own buffers and compressor for its lifetime; encode_png_rgb returns a
    // copy, so a later call on the same thread does not change a returned file.
    thread_local PngScratch scratch;
    return scratch;
}

}  // namespace

std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, int width, int height, const PngSettings& settings) {
    PngScratch& scratch = thread_scratch();
    if (!encode_png_into(rgb, width, height, settings, scratch)) return {};
    return scratch.file;
}

bool write_png_file(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error) {
    PngScratch& scratch = thread_scratch();
    // Default settings, so files are deflated at level 1.
    if (!encode_png_into(rgb, width, height, PngSettings{}, scratch)) {
        if (error) *error = "cannot write " + path + ": the picture cannot be encoded";
        return false;
    }
    return safe_write_file(path, scratch.file.data(), scratch.file.size(), error);
}

std::unique_ptr<CaptureOutput> make_png_output(const std::string& dir, unsigned threads) {
    // With 0, hardware_concurrency is clamped to 1..4; an unknown count (0) becomes 1.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    return std::make_unique<PngOutput>(dir, threads);
}

std::unique_ptr<CaptureOutput> make_video_output(const VideoSettings& settings) {
    return std::make_unique<VideoOutput>(settings);
}
