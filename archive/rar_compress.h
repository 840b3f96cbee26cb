// Packs entries in the RAR 2.0 compressed format that archive/rar.h reads.
//
// A RarCompressor turns the bytes of one entry into its packed stream: LZ77
// over the 1 MiB window with Huffman-coded symbols (general mode), or the
// multimedia mode that codes sampled sound as the differences to an adaptive
// predictor. Make one compressor per archive; for a solid archive call
// compress() for each entry in archive order with continue_solid set from the
// second entry on, so that the window, the code tables and the predictor carry
// over exactly as the reader keeps them. For an archive that is not solid
// pass continue_solid = false every time (the state starts afresh).
//
// For the archive writer, rar_compress_encoder() wraps one compressor as the
// writer's per-entry encoder.
//
// The result is the plain packed stream (method 0x30 + level, unpack version
// 20). It is not encrypted and carries no header: the archive writer encrypts
// it and frames it. Each stream ends so that readers which look a whole code
// ahead, and readers of solid archives which hand bytes left over to the next
// entry, all read it alike; zero bytes behind it (the cipher's padding) are
// harmless. Nothing here touches files, prints, or throws for any
// input; the only failure is running out of memory (std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/rar_writer.h"

struct RarCompressOptions {
    // 1 (fastest) .. 5 (smallest). 3 is the balance the demo's data is built at.
    int level = 3;
    // Multimedia mode: 0 never; 1..4 always, with that many interleaved byte
    // channels; kRarAudioAuto: per entry, when the data looks like sampled
    // sound: a PCM WAV file of 8- or 16-bit samples and at most 4 byte
    // channels (its header then goes in general mode), or data whose
    // prediction residue has clearly less entropy than its bytes.
    int audio_channels = 0;
};

constexpr int kRarAudioAuto = -1;

class RarCompressor {
public:
    explicit RarCompressor(const RarCompressOptions& options = RarCompressOptions());
    ~RarCompressor();
    RarCompressor(const RarCompressor&) = delete;
    RarCompressor& operator=(const RarCompressor&) = delete;

    // Packs `size` bytes. continue_solid: the entry continues the stream of the
    // previous call (its header will carry flag 0x0010).
    std::vector<uint8_t> compress(const uint8_t* data, size_t size, bool continue_solid);

    // The method byte of the file header for this compressor's level (0x31..0x35).
    uint8_t method() const;

    // Largest entry the format can hold (the reader counts down in 31 bits).
    static constexpr size_t kMaxEntrySize = 0x7FFFFFFF;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The archive writer's encoder for these options (archive/rar_writer.h).
// Empty entries are stored, and in a solid archive the stream starts afresh
// after one: readers do not agree on how an empty entry continues a stream.
// In an archive that is not solid an entry that does not get smaller is
// stored as well. Refuses entries of 2 GiB or more.
RarEncoder rar_compress_encoder(const RarCompressOptions& options, bool solid);
