// The module's instruments, synthesised: drums as one-shot samples, tonal
// instruments as short looped waveforms tuned so that note C-4 sounds at
// middle C. Deterministic: the same build makes the same samples.
#pragma once

#include "tools/content/xm.h"

#include <vector>

// 1-based instrument numbers as the patterns use them.
enum ContentInstrument : uint8_t {
    kKick = 1,
    kSnare,
    kHatClosed,
    kHatOpen,
    kBass,
    kLead,
    kPad,
    kPluck,
};

std::vector<XmInstrument> content_instruments();
