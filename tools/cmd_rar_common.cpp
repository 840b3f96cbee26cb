// Helpers of the `korvtool rar` subcommands: printing text from archives,
// telling failures, asking for a password, MS-DOS times.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/rar.h"
#include "archive/rar_format.h"
#include "tools/cmd_rar.h"

namespace rartool {

// Exactly these two spellings count as help. Every other argument that starts with '-' is left to
// the caller's option loop.
bool is_help(const char* arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

namespace {

// These are the code points `printable()` escapes: C0 controls below 0x20, DEL, C1 controls
// 0x80–0x9F, U+2028 and U+2029, the marks U+200E and U+200F, the embeddings and overrides
// U+202A–U+202E, and the isolates U+2066–U+2069. Tab, LF and CR are among the C0 controls. They
// are kept only by the text-mode branches in `printable()`, which run before this check.
bool needs_escape(uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable(const char* s, size_t n, bool text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    std::string out;
    out.reserve(n);
    char esc[12];
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        // `rar_utf8_char` gives the length of the character at `p + i`, or 0 when none starts
        // there. On 0 only that one byte is escaped and the scan moves to the next byte, so a bad
        // byte never swallows the valid characters after it.
        size_t k = rar_utf8_char(p + i, n - i, &cp);
        if (!k) {
            std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
            out += esc;
            i++;
            continue;
        }
        // With `text`, "a\r\nb" gives "a\nb": the CR is dropped and the LF is kept on the next
        // pass. A lone CR, or a CR LF without `text`, falls through to the escape and gives \x0D
        // (and \x0A).
        if (text && (cp == '\n' || cp == '\t')) {
            out += char(cp);
        } else if (text && cp == '\r' && i + 1 < n && p[i + 1] == '\n') {
            // CR LF: the line break alone.
        } else if (needs_escape(cp)) {
            std::snprintf(esc, sizeof esc, cp < 0x100 ? "\\x%02X" : "\\u%04X", unsigned(cp));
            out += esc;
        } else {
            // A character that needs no escape is copied as its original `k` bytes.
            out.append(s + i, k);
        }
        i += k;
    }
    return out;
}

// This form is not in text mode, so a line break or tab in a NUL-terminated name is escaped too.
std::string printable(const char* s) { return printable(s, std::strlen(s)); }

std::string printable_text(const unsigned char* bytes, size_t n) {
    // The code page conversion the reader gives names, line by line: it
    // stops at a zero byte, which a line never holds.
    std::string out;
    // The buffer holds four bytes per input byte plus four.
    std::vector<char> utf8(4 * n + 4);
    size_t start = 0;
    // The loop runs to `i == n`, so the run after the last zero byte, or the whole input when it
    // has none, is also converted. For example, "ab\0c" gives "ab", then \x00, then "c". With `n`
    // 0 there is one call of length 0.
    for (size_t i = 0; i <= n; i++) {
        if (i < n && bytes[i] != 0) continue;
        size_t len = rar_name_to_utf8(bytes + start, i - start, false, utf8.data(), utf8.size());
        out += printable(utf8.data(), len, true);
        if (i < n) out += "\\x00";
        start = i + 1;
    }
    return out;
}

std::string failure_message() {
    std::string text = rar_failure_text(rar_last_failure());
    const char* volume = rar_failure_volume();
    // The volume is added only when it is non-null and not empty. Like every other name, it goes
    // through `printable()`.
    if (volume && *volume) text += std::string(": ") + printable(volume);
    return text;
}

namespace {

// These are the terminal settings from before the prompt. Both `ask_password` and the signal
// handler restore them.
struct termios g_saved_terminal;
// This flag is set only while echo may be off. It is `volatile sig_atomic_t` so that
// `restore_and_die` can read it.
volatile sig_atomic_t g_echo_off = 0;

// An interrupted prompt gives the terminal its echo back before the process ends.
void restore_and_die(int sig) {
    // The terminal is restored only while echo is off. Then the default action is put back and the
    // signal is raised again, so the process ends as that signal would end it.
    if (g_echo_off) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool ask_password(const char* archive, std::string& password) {
    // The password is cleared first, so a false return, an end of input or a failed read all leave
    // it empty. True means that a prompt was shown, even when nothing was read.
    password.clear();
    if (!isatty(STDIN_FILENO)) return false;
    // Echo goes off before the prompt shows: what is typed once it shows is
    // never flushed away by the change.
    struct termios quiet;
    // When `tcgetattr` fails, neither the echo nor the handlers are touched: the prompt is still
    // shown and what is typed is echoed.
    bool echo_changed = tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0;
    struct sigaction on_signal = {}, old_int = {}, old_term = {};
    if (echo_changed) {
        on_signal.sa_handler = restore_and_die;
        // The handlers go in before echo is turned off. `g_echo_off` is set before `tcsetattr`, so
        // a signal that arrives in between restores the settings as they were, which does no harm.
        sigaction(SIGINT, &on_signal, &old_int);
        sigaction(SIGTERM, &on_signal, &old_term);
        quiet = g_saved_terminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the newline that ends the typed line, so the output moves past the
        // prompt even though the password itself is not echoed.
        quiet.c_lflag |= ECHONL;
        g_echo_off = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fprintf(stderr, "korvtool rar: password for %s: ", printable(archive).c_str());
    std::fflush(stderr);
    char line[1024];
    // `fgets` takes at most 1023 bytes. A longer line is cut there, and the rest stays unread on
    // standard input.
    bool got = std::fgets(line, sizeof line, stdin) != nullptr;
    if (echo_changed) {
        // The saved settings are restored before the old handlers are put back, so no window
        // exists with echo off and no handler.
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        g_echo_off = 0;
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
    } else {
        std::fputc('\n', stderr);
    }
    if (got) {
        // The password ends at its first CR or LF. Input that ends without a line break is kept
        // whole.
        size_t n = std::strcspn(line, "\r\n");
        password.assign(line, n);
    }
    // The copy on the stack is zeroed; only `password` keeps the text.
    std::memset(line, 0, sizeof line);
    return true;
}

uint32_t dos_time(time_t t) {
    struct tm tm;
    // The layout is: years since 1980 in bits 25 and up, month in bits 21–24, day in bits 16–20,
    // hour in bits 11–15, minute in bits 5–10, and seconds halved in bits 0–4. A time before 1980,
    // or one that `localtime_r` cannot convert, becomes 1980-01-01 00:00:00.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    // Seven bits of year reach 2107. A later year is clamped to 2107, while its month, day and
    // time are kept.
    if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
    // The seconds are halved, so 59 is stored as 29 and reads back as 58.
    return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
           uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

time_t time_of_dos(uint32_t dos) {
    struct tm tm = {};
    tm.tm_year = int(dos >> 25) + 80;
    tm.tm_mon = int((dos >> 21) & 15) - 1;
    tm.tm_mday = int((dos >> 16) & 31);
    tm.tm_hour = int((dos >> 11) & 31);
    tm.tm_min = int((dos >> 5) & 63);
    tm.tm_sec = int(dos & 31) * 2;
    // With -1, `mktime` decides whether daylight time applies. Fields out of range, such as month
    // 0 or day 0, are normalised by `mktime`. It returns -1 when the time cannot be represented,
    // and `set_time` skips that case.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

}  // namespace rartool
