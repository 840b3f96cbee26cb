// Start-up milestones for the start-up benchmark (bench/startup.cpp).
//
// startup_mark("first_frame") and the like append one line
// "NAME MONOTONIC_NS CPU_NS PEAK_RSS_KIB" to the file named by the
// environment variable KORV_STARTUP_TRACE, each name at most once per
// process, so the benchmark can read when a milestone was reached against its
// own CLOCK_MONOTONIC reading taken before it started the process, how much
// processor time (all the process's threads) it took to get there, which a
// busy machine disturbs far less than the wall clock, and how much memory the
// process had held at most by then (VmHWM; -1 where the kernel does not say),
// which tells what part of the peak start-up itself reaches. Without the
// variable a mark costs one test of a flag.
//
// What it never does: fail the caller. A trace that cannot be written is lost.
#pragma once

void startup_mark(const char* name);
