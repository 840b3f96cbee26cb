// What the `korvtool rar` subcommands (tools/cmd_rar*.cpp) share: their
// entry points, usage handling, how text from an archive is printed, how a
// failure is told, the password prompt, and MS-DOS times.
//
// Everything printed that comes from an archive (names, comments) goes
// through printable(): an archive never writes control sequences to the
// user's terminal, nor lines of its own making into a listing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace rartool {

int run_list(int argc, char** argv);
int run_test(int argc, char** argv);
int run_unpack(int argc, char** argv);
int run_create(int argc, char** argv);

bool is_help(const char* arg);

// `n` bytes of UTF-8 from an archive, safe to print: C0 and C1 controls, DEL,
// the Unicode line separators and direction overrides, and bytes that are not
// UTF-8 become \xNN (\uNNNN) escapes. With `text`, line breaks (LF, CR LF)
// and tabs stay as they are.
std::string printable(const char* s, size_t n, bool text = false);
std::string printable(const char* s);
// Legacy text from an archive (a comment: the archiver's code page) made
// UTF-8 and printable, line breaks kept.
std::string printable_text(const unsigned char* bytes, size_t n);

// The text of rar_last_failure(), with the volume it concerns when there is one.
std::string failure_message();

// Asks for the password of `archive` on the terminal, without echo. False
// (nothing asked) when standard input is not a terminal.
bool ask_password(const char* archive, std::string& password);

// MS-DOS date and time (local time) to and from time_t.
uint32_t dos_time(time_t t);
time_t time_of_dos(uint32_t dos);

}  // namespace rartool
