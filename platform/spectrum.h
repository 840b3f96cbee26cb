// The spectrum the show reads every frame, as a pure function so that it can
// be checked on made-up signals: 512 mono samples in, 256 magnitudes out.
//
// Hann window, real FFT of 512 points, |X[k]| * 2 / 512 for k = 0..255 (bin 0
// is the DC term; bin k is centred on k * 44100 / 512 Hz at the music's rate).
// A full-scale sine at a bin centre reads about 0.5 there, the window's
// coherent gain.
//
// Takes no heap memory and keeps no state: callable from any thread.
#pragma once

constexpr int kSpectrumWindow = 512;
constexpr int kSpectrumBins = 256;

void spectrum_fft512(const float* mono512, float out[256]);
