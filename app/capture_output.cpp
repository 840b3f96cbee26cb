/*
 * Moves the frame loop's pictures and sound into files on other threads. PngOutput lets a few
 * workers each encode and write one numbered PNG per picture, while VideoOutput hands pictures and
 * pieces of sound, in the order they came, to one worker that feeds a single VideoWriter. Each
 * picture is copied into a buffer taken from a BufferPool, goes through a BoundedQueue, and
 * returns to the pool once written. Workers report failures into a FirstError that error() reads.
 * finish() closes the queue, joins the workers and raises the first failure; the destructor joins
 * without raising.
 */
#include "app/capture_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/capture_queue.h"
#include "platform/failure.h"

#include <spng.h>

namespace {

// Picture buffers go round between the frame loop and the workers instead of
// being allocated for every frame: a 1.4 MB allocation is fresh pages each time.
class BufferPool {
public:
    // Reuses the buffer given back last when one is free, else starts from an empty vector. The
    // resize then sets the length, so a reused buffer of the same size keeps its pages and only a
    // first or larger request allocates. The lock covers only the list, not the resize.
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
    // Called from worker threads, hence the lock. The list never holds more buffers than were ever
    // out at once, since only taken buffers come back.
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
    // An empty text changes nothing, so it does not block a real failure that comes later.
    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.empty()) text_ = text;
    }
    // Returns a copy under the lock, so the frame loop can poll while workers set it; empty means
    // no failure so far.
    std::string get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The index, not the order in which workers finish, names the file, so frames stay in order on
// disk.
struct PngJob {
    uint64_t index = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

class PngOutput : public CaptureOutput {
public:
    // The queue holds 2*threads+1 jobs; for example, 4 threads give room for 9 waiting pictures.
    // Each worker runs work() from construction on.
    PngOutput(const std::string& dir, unsigned threads) : dir_(dir), queue_(2 * threads + 1) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~PngOutput() override { stop(); }

    // Numbers pictures from 0 in call order, so the first picture becomes frame-000000.png. It
    // copies width*height*3 bytes; an 800x600 picture is 1,440,000 bytes.
    void frame(const uint8_t* rgb, int width, int height) override {
        PngJob job;
        job.index = next_++;
        job.width = width;
        job.height = height;
        job.rgb = pool_.take(size_t(width) * height * 3);
        std::memcpy(job.rgb.data(), rgb, job.rgb.size());
        queue_.push(std::move(job));
    }
    // Pictures only: sound passed here is dropped.
    void samples(const int16_t*, size_t) override {}
    // stop() comes first so that every queued picture has been written before the error is read;
    // otherwise a failure on one of the last frames would go unreported.
    void finish() override {
        stop();
        std::string text = error();
        if (!text.empty()) throw Failure(text);
    }
    std::string error() const override { return error_.get(); }

private:
    // A failed write is recorded and the worker goes on, so later frames are still tried and every
    // buffer goes back to the pool.
    void work() {
        PngJob job;
        while (queue_.pop(&job)) {
            // 32 bytes fit even a 20-digit index: 7 for the prefix, 20 digits, 4 for the extension
            // and the terminator.
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(job.index));
            std::string path = dir_ + name;
            if (!write_png_file(path, job.rgb.data(), job.width, job.height)) error_.set("cannot write " + path);
            pool_.give(std::move(job.rgb));
        }
    }
    // After the joins no worker is joinable, so the destructor's call after finish() does nothing
    // more.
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
    // A single worker keeps pictures and sound in the order they were pushed, which the writer
    // needs. The queue of 8 jobs is shared by both kinds.
    explicit VideoOutput(const VideoSettings& settings)
        : settings_(settings), writer_(std::make_unique<VideoWriter>(settings)), queue_(8) {
        worker_ = std::thread([this] { work(); });
    }
    ~VideoOutput() override { stop(); }  // an unfinished writer removes its file

    // A picture whose size differs from the writer's settings is not queued but recorded, for
    // example "the picture changed size to 1024x768". The frame loop learns of it through error().
    void frame(const uint8_t* rgb, int width, int height) override {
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
    // frames counts stereo pairs, so frames*2 values are copied; for example, 441 frames are 882
    // int16 values. Sound does not use the pool.
    void samples(const int16_t* stereo, size_t frames) override {
        VideoJob job;
        job.sound.assign(stereo, stereo + frames * 2);
        queue_.push(std::move(job));
    }
    // The writer is finished only when no worker failure came first, and it is reset either way
    // before anything is raised.
    void finish() override {
        stop();
        std::string text = error();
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
                if (!job.rgb.empty()) {
                    writer_->add_frame(job.rgb.data());
                    pool_.give(std::move(job.rgb));
                } else {
                    // The count is halved back into stereo frames, the unit add_samples takes.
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

// Encodes 8-bit RGB with no alpha. The && chain stops at the first failing libspng call, and any
// failure returns an empty vector, which write_png_file treats as a failure.
std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, int width, int height, const PngSettings& settings) {
    std::vector<uint8_t> out;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return out;
    spng_ihdr header = {};
    header.width = uint32_t(width);
    header.height = uint32_t(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    size_t length = size_t(width) * height * 3;
    bool ok = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 &&
              spng_set_option(ctx, SPNG_FILTER_CHOICE, settings.filters) == 0 &&
              spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, settings.level) == 0 && spng_set_ihdr(ctx, &header) == 0 &&
              spng_encode_image(ctx, rgb, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    if (ok) {
        int error = 0;
        size_t size = 0;
        auto* bytes = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
        if (bytes && !error) out.assign(bytes, bytes + size);
        std::free(bytes);
    }
    spng_ctx_free(ctx);
    return out;
}

// Uses the default PngSettings. The fclose result counts too, since buffered bytes can fail to
// reach the file only then.
bool write_png_file(const std::string& path, const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> bytes = encode_png_rgb(rgb, width, height);
    if (bytes.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// A threads value of 0 means choose: hardware_concurrency clamped to 1..4, so 16 cores give 4, and
// an unknown count of 0 gives 1.
std::unique_ptr<CaptureOutput> make_png_output(const std::string& dir, unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    return std::make_unique<PngOutput>(dir, threads);
}

std::unique_ptr<CaptureOutput> make_video_output(const VideoSettings& settings) {
    return std::make_unique<VideoOutput>(settings);
}
