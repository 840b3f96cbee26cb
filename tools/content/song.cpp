// The soundtrack "quality": eight patterns of 64 rows played in an order of
// ten at speed 6 and 125 BPM (7.68 s each, 76.8 s before it loops back to the
// groove), in A minor.
// Kick, snare and hats keep a four-on-the-floor beat whose snare and hats sit
// in the bands the show watches; a decaying saw lead plays short notes, so
// those bands pulse rather than hum.

#include "tools/content/content.h"
#include "tools/content/instruments.h"
#include "tools/content/xm.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// The order fixes each part's column in every pattern. The pad takes three channels in a row (7,
// 8, 9), so the pluck lands on 10, its echo on 11, and kChannelCount is 12.
enum Channel {
    kKickChannel,
    kSnareChannel,
    kHatChannel,
    kOpenHatChannel,
    kBassChannel,
    kLeadChannel,
    kLeadEchoChannel,
    kPadChannel,  // three channels: one per chord note
    kPluckChannel = kPadChannel + 3,
    kPluckEchoChannel,
    kChannelCount
};

constexpr int kRows = 64;
constexpr int kBarRows = 16;
// Rows between a note and its echo: a note on row 5 repeats on row 8.
constexpr int kEchoDelay = 3;

// "A-5", "C#6": note numbers where C-0 is 1 and C-4 is 49.
uint8_t note(const char* name) {
    // Trace "A-5": it matches semitone 9 and gives 5*12+9+1 = 70. Only three-character names with
    // octave 0-7 match; a flat, lowercase or longer name reaches the throw, so a typo in the score
    // stops generation instead of sounding wrong.
    static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    for (int semitone = 0; semitone < 12; ++semitone) {
        if (std::strncmp(name, names[semitone], 2) == 0 && name[2] >= '0' && name[2] <= '7' && name[3] == 0)
            return uint8_t((name[2] - '0') * 12 + semitone + 1);
    }
    throw std::logic_error(std::string("bad note name in the score: ") + name);
}

// A bass note and three pad voices; the arpeggio reuses the pad voices two octaves up.
struct Chord {
    const char* bass;
    const char* pad[3];
};

const Chord kAm = {"A-1", {"A-3", "C-4", "E-4"}};
const Chord kF = {"F-1", {"A-3", "C-4", "F-4"}};
const Chord kC = {"C-2", {"G-3", "C-4", "E-4"}};
const Chord kG = {"G-1", {"G-3", "B-3", "D-4"}};
const Chord kEm = {"E-1", {"G-3", "B-3", "E-4"}};

// One chord per bar; every part indexes these arrays by bar 0-3.
const Chord* const kVerse[4] = {&kAm, &kF, &kC, &kG};
const Chord* const kTurn[4] = {&kF, &kG, &kEm, &kAm};

// One bar per line, sixteen steps each: a note name or '.' for nothing.
const char* const kMelodies[4][4] = {
    {"A-5 . . . C-6 . E-6 . D-6 . C-6 . A-5 . . .",
     "F-5 . A-5 . C-6 . . . A-5 . C-6 . D-6 . C-6 .",
     "E-6 . . . G-6 . E-6 . D-6 . C-6 . D-6 . E-6 .",
     "D-6 . . . B-5 . . . G-5 . A-5 . B-5 . D-6 ."},
    {"C-6 . A-5 . C-6 . F-6 . E-6 . C-6 . A-5 . C-6 .",
     "D-6 . B-5 . D-6 . G-6 . F#6 . D-6 . B-5 . D-6 .",
     "E-6 . . . G-6 . B-6 . A-6 . G-6 . E-6 . . .",
     "A-6 . . . E-6 . . . C-6 . E-6 . A-5 . . ."},
    {"A-5 . . . . . . . C-6 . . . . . . .",
     "B-5 . . . . . . . D-6 . . . . . . .",
     "E-6 . . . . . . . G-6 . . . . . . .",
     "E-6 . . . . . . . . . . . . . . ."},
    {"A-5 . . . E-6 . . . C-6 . . . A-5 . . .",
     "F-5 . . . C-6 . . . A-5 . . . F-5 . . .",
     "E-5 . . . G-5 . . . C-6 . . . E-6 . . .",
     "D-6 . . . B-5 . . . A-5 . . . . . . ."},
};

enum class Drums { none, hats_only, intro, groove, full, build };

// melody indexes kMelodies; ending fades the drums and releases the pads.
struct Section {
    const Chord* const* chords;
    Drums drums;
    bool bass;
    int melody;  // -1: none
    bool arpeggio;
    bool ending;
};

// Rows outside the pattern are dropped, so callers may aim past the end. It overwrites note,
// instrument and volume but leaves effect and param alone, and xm_volume clamps the volume to
// 0..64.
void set(XmPattern& p, int row, int channel, uint8_t note_number, uint8_t instrument, int volume) {
    if (row < 0 || row >= p.rows) return;
    XmCell& c = p.at(row, channel);
    c.note = note_number;
    c.instrument = instrument;
    c.volume = xm_volume(volume);
}

void drums(XmPattern& p, Drums style, bool ending) {
    for (int bar = 0; bar < 4; ++bar) {
        int base = bar * kBarRows;
        // The ending fades its last two bars.
        int fade = ending && bar >= 2 ? (bar == 2 ? 44 : 24) : 64;
        // Every drum hit sounds C-4 (note 49) and is scaled by fade, so a kick of 64 in the
        // ending's last bar plays at 64*24/64 = 24.
        auto hit = [&](int row, int channel, uint8_t instrument, int volume) {
            set(p, base + row, channel, note("C-4"), instrument, volume * fade / 64);
        };
        // The kick plays on every beat in groove, full and build, and in the intro only from bar 2
        // on.
        bool kick = style == Drums::groove || style == Drums::full || style == Drums::build ||
                    (style == Drums::intro && bar >= 2);
        if (kick)
            for (int beat = 0; beat < 4; ++beat) hit(beat * 4, kKickChannel, kKick, 64);
        // An extra quiet kick on row 14 of the last bar leads into the next pattern; the build
        // leaves it out.
        if (kick && bar == 3 && style != Drums::build) hit(14, kKickChannel, kKick, 40);

        switch (style) {
        case Drums::none:
            break;
        case Drums::hats_only:
            for (int r = 2; r < kBarRows; r += 4) hit(r, kHatChannel, kHatClosed, 24);
            if (bar % 2 == 1) hit(14, kOpenHatChannel, kHatOpen, 22);
            break;
        case Drums::intro:
            if (bar >= 1)
                for (int r = 2; r < kBarRows; r += 4) hit(r, kHatChannel, kHatClosed, 36);
            if (bar == 3) {
                hit(4, kSnareChannel, kSnare, 44);
                hit(12, kSnareChannel, kSnare, 52);
            }
            break;
        case Drums::groove:
            hit(4, kSnareChannel, kSnare, 60);
            hit(12, kSnareChannel, kSnare, 60);
            // Hats on every even row, with the offbeats (rows 2, 6, 10, 14) at 44 over the others'
            // 22.
            for (int r = 0; r < kBarRows; r += 2) hit(r, kHatChannel, kHatClosed, r % 4 == 2 ? 44 : 22);
            if (bar == 3) hit(14, kOpenHatChannel, kHatOpen, 32);
            break;
        case Drums::full:
            hit(4, kSnareChannel, kSnare, 62);
            hit(12, kSnareChannel, kSnare, 62);
            if (bar % 2 == 1) hit(15, kSnareChannel, kSnare, 18);
            for (int r = 0; r < kBarRows; ++r)
                if (r % 4 != 2) hit(r, kHatChannel, kHatClosed, r % 2 == 0 ? 40 : 20);
            for (int r = 2; r < kBarRows; r += 4) hit(r, kOpenHatChannel, kHatOpen, 28);
            break;
        case Drums::build: {
            // The roll doubles its density each bar: 2, 4, 8 and 16 hits. Bar 0 starts at row 4,
            // so its two hits fall on rows 4 and 12.
            int step = bar == 0 ? 8 : bar == 1 ? 4 : bar == 2 ? 2 : 1;
            for (int r = bar == 0 ? 4 : 0; r < kBarRows; r += step)
                hit(r, kSnareChannel, kSnare, 20 + (base + r) * 44 / kRows);
            for (int r = 2; r < kBarRows; r += 4) hit(r, kHatChannel, kHatClosed, 40);
            break;
        }
        }
    }
}

void bass(XmPattern& p, const Chord* const* chords, Drums style) {
    // Eighths 2, 5 and 7 jump an octave; with an A-1 root (22) the line plays 22 or 34.
    static const int octave_up[8] = {0, 0, 12, 0, 0, 12, 0, 12};
    for (int bar = 0; bar < 4; ++bar) {
        uint8_t root = note(chords[bar]->bass);
        for (int eighth = 0; eighth < 8; ++eighth) {
            int volume = eighth % 2 == 0 ? 52 : 40;
            // During the build the bass ramps from 30 on the first eighth to 30+31*26/32 = 55 on
            // the last.
            if (style == Drums::build) volume = 30 + (bar * 8 + eighth) * 26 / 32;
            set(p, bar * kBarRows + eighth * 2, kBassChannel, uint8_t(root + octave_up[eighth]), kBass, volume);
        }
    }
}

// Each chord is struck once, on the first row of its bar, and rings until the next chord or a key
// off, since nothing else is written on these channels.
void pads(XmPattern& p, const Chord* const* chords, bool ending) {
    for (int bar = 0; bar < 4; ++bar)
        for (int voice = 0; voice < 3; ++voice)
            set(p, bar * kBarRows, kPadChannel + voice, note(chords[bar]->pad[voice]), kPad, 40);
    // Key off on row 60 releases the last chord before the pattern ends; only the note field is
    // set, and the cell has no instrument or volume.
    if (ending)
        for (int voice = 0; voice < 3; ++voice) p.at(kRows - 4, kPadChannel + voice).note = kXmKeyOff;
}

// A note and its quieter echo on a channel panned the other way; a new note
// takes its sample's panning, so the echo sets its own on every note.
void with_echo(XmPattern& p, int row, int channel, int echo_channel, uint8_t pan, uint8_t n, uint8_t instrument,
               int volume, int echo_volume) {
    set(p, row, channel, n, instrument, volume);
    // p.at does no range check, so this guard keeps the panning effect of a note on rows 61-63
    // from landing past the pattern.
    if (row + kEchoDelay < p.rows) {
        set(p, row + kEchoDelay, echo_channel, n, instrument, echo_volume);
        XmCell& c = p.at(row + kEchoDelay, echo_channel);
        c.effect = 0x08;  // set panning
        c.param = pan;
    }
}

void melody(XmPattern& p, int index) {
    for (int bar = 0; bar < 4; ++bar) {
        // Tokens are split on spaces; step counts every token, so a '.' still moves to the next
        // row.
        std::istringstream steps(kMelodies[index][bar]);
        std::string token;
        int step = 0;
        while (steps >> token) {
            // Lead notes play at 54 and their echoes at 22, panned right of the 128 centre (0xD0).
            if (token != ".")
                with_echo(p, bar * kBarRows + step, kLeadChannel, kLeadEchoChannel, 0xD0, note(token.c_str()), kLead,
                          54, 22);
            ++step;
        }
        // A bar with more or fewer than sixteen tokens stops generation rather than shifting the
        // tune.
        if (step != kBarRows) throw std::logic_error("a melody bar without sixteen steps");
    }
}

void arpeggio(XmPattern& p, const Chord* const* chords, bool every_row) {
    static const int order[4] = {0, 1, 2, 1};
    for (int bar = 0; bar < 4; ++bar) {
        // One note per row in the sparse hats_only and intro sections, otherwise one on every even
        // row.
        int step = every_row ? 1 : 2;
        for (int r = 0, i = 0; r < kBarRows; r += step, ++i) {
            // order cycles low, middle, high, middle voice; A-3 (46) plus 24 plays A-5 (70).
            uint8_t n = uint8_t(note(chords[bar]->pad[order[i % 4]]) + 24);
            // The first note of each group of four gets the accent; echoes at 12 pan left (0x30),
            // opposite the lead's.
            with_echo(p, bar * kBarRows + r, kPluckChannel, kPluckEchoChannel, 0x30, n, kPluck, i % 4 == 0 ? 34 : 24,
                      12);
        }
    }
}

// Each part writes only its own channels, so the calls can run in any order.
XmPattern compose(const Section& s) {
    XmPattern p(kRows, kChannelCount);
    drums(p, s.drums, s.ending);
    if (s.bass) bass(p, s.chords, s.drums);
    pads(p, s.chords, s.ending);
    if (s.melody >= 0) melody(p, s.melody);
    if (s.arpeggio) arpeggio(p, s.chords, s.drums == Drums::hats_only || s.drums == Drums::intro);
    return p;
}

}  // namespace

XmSong content_song() {
    // The index of each section becomes its pattern number in the order list below.
    const Section sections[] = {
        {kVerse, Drums::intro, false, -1, true, false},     // 0 intro
        {kVerse, Drums::groove, true, -1, true, false},     // 1 groove
        {kVerse, Drums::groove, true, 0, false, false},     // 2 theme
        {kTurn, Drums::full, true, 1, false, false},        // 3 answer
        {kTurn, Drums::hats_only, false, 2, true, false},   // 4 breakdown
        {kVerse, Drums::build, true, -1, true, false},      // 5 build-up
        {kVerse, Drums::full, true, 0, true, false},        // 6 theme, everything
        {kVerse, Drums::groove, true, 3, false, true},      // 7 ending
    };
    XmSong song;
    song.name = "quality";
    song.channels = kChannelCount;
    song.speed = 6;
    song.tempo = 125;
    // Patterns are pushed in section order, keeping pattern numbers equal to section indices.
    for (const Section& s : sections) song.patterns.push_back(compose(s));
    // Patterns 2 and 3 play twice; 7, the ending, plays last.
    song.order = {0, 1, 2, 3, 4, 5, 2, 6, 3, 7};
    // On looping, the player goes back to order entry 1, pattern 1, and skips the intro.
    song.restart = 1;
    song.instruments = content_instruments();
    return song;
}

std::vector<uint8_t> content_module() { return xm_encode(content_song()); }
