// The run layer: where a show plugs in. A program gives it a show
// (run/show_hooks.h: load, play, update, draw, key_down, stop, and what a
// capture logs of it), how the show wants to be seen (RunSettings: title,
// back-buffer size, full screen or a window, whether a display is required)
// and the options its user gave (run/run_options.h); the run layer makes the
// window and the device, drives the frame loop (run/frame_loop.h), and either
// shows the run or records it (run/capture.h) with every clock driven by the
// pass number.
//
//   RunOptions options = ...;                 // read with RunOptionReader
//   options.anchor_capture_path();            // before any change of directory
//   RunSettings settings;
//   settings.title = "...";
//   settings.full_screen = !options.windowed;
//   return run_show("myprogram", options, settings,
//                   [] { return std::make_unique<MyShow>(); });
//
// Every failure ends the run with its text in a message box and on standard
// error, once everything the run made is gone; the exit code is then 1.
// A capture that fails or is interrupted leaves its PATH as it was.
// What it never does: know which show it runs, change the working directory
// (the program does, for -C), or read data files itself.
#pragma once

#include <string>

#include "run/frame_loop.h"
#include "run/run_options.h"
#include "run/show_hooks.h"

// Live when no capture is asked for, else recorded (run_capture): 0, 1, or
// for an interrupted capture 130 or 143.
int run_show(const char* program, const RunOptions& options, const RunSettings& settings, const ShowFactory& make_show);

// A whole capture of the show into options.path, which should be absolute:
// begin, run, finish, with every failure shown as a run shows it. Prints
// "PROGRAM: wrote N frames to PATH" (naming shown_path, as the user gave it)
// and returns 0; after a failure, 1. SIGINT or SIGTERM during the capture
// stops the run at its next pass: nothing is written, standard error says
// "PROGRAM: capture interrupted: PATH left as it was", and the code is 130
// or 143 (128 and the signal's number). Never shows a window.
int run_capture(const char* program, const CaptureOptions& options, const RunSettings& settings,
                const ShowFactory& make_show);

// Shows a failure as a run does (message box and standard error); 1.
int report_failure(const std::string& text);
