// The names of a volume set, for the reader (which looks for the next
// volume) and the writer (which names the volumes it makes).
#include <cctype>
#include <cstring>

#include "archive/rar_format.h"

namespace {

// Copies the first `keep` bytes of `current` and then `tail` with its terminator, and leaves `out`
// untouched when they would not fit in `capacity`.
bool put_name(const char* current, size_t keep, const char* tail, char* out, size_t capacity) {
    size_t tail_size = std::strlen(tail);
    if (keep + tail_size + 1 > capacity) return false;
    std::memcpy(out, current, keep);
    std::memcpy(out + keep, tail, tail_size + 1);
    return true;
}

bool ends_with_rar(const char* s, size_t n) {
    return n >= 4 && s[n - 4] == '.' && std::tolower((unsigned char)s[n - 3]) == 'r' &&
           std::tolower((unsigned char)s[n - 2]) == 'a' && std::tolower((unsigned char)s[n - 1]) == 'r';
}

}  // namespace

// Gives the name after `current` in the old numbering, judged on the part after the last slash.
// For example, "a.rar" gives "a.r00", "a.r05" gives "a.r06", and "a.r99" carries into the letter
// to give "a.s00".
bool rar_volume_name_next(const char* current, char* out, size_t capacity) {
    const size_t n = std::strlen(current);
    const char* slash = std::strrchr(current, '/');
    const size_t base = slash ? size_t(slash - current) + 1 : 0;
    const char* dot = std::strrchr(current + base, '.');
    // A name with no extension, or whose only dot leads it (".x"), keeps its whole text and gets
    // ".r00" appended.
    if (!dot || dot == current + base) return put_name(current, n, ".r00", out, capacity);
    const size_t ext = size_t(dot - current) + 1;
    const char* e = current + ext;
    char tail[5] = {'.', 'r', '0', '0', 0};
    if (n - ext == 3 && std::isalpha((unsigned char)e[0]) && std::isdigit((unsigned char)e[1]) &&
        std::isdigit((unsigned char)e[2])) {
        int number = (e[1] - '0') * 10 + (e[2] - '0') + 1;
        char letter = e[0];
        if (number == 100) {
            number = 0;
            // Past 'z' or 'Z' no letter follows, so no name can be made.
            if (letter == 'z' || letter == 'Z') return false;
            letter++;
        }
        tail[1] = letter;
        tail[2] = char('0' + number / 10);
        tail[3] = char('0' + number % 10);
    } else if (ends_with_rar(current, n) && std::isupper((unsigned char)e[0])) {
        tail[1] = 'R';
    }
    return put_name(current, ext - 1, tail, out, capacity);
}

// Gives the name after `current` in the ".partN.rar" numbering, for example "x.part9.rar" to
// "x.part10.rar" and "x.part09.rar" to "x.part10.rar".
bool rar_volume_name_next_part(const char* current, char* out, size_t capacity) {
    const size_t n = std::strlen(current);
    if (!ends_with_rar(current, n)) return false;
    size_t end = n - 4, start = end;
    while (start > 0 && std::isdigit((unsigned char)current[start - 1])) start--;
    // At least one digit is needed, with room for ".part" before it.
    if (start == end || start < 5) return false;
    const char* part = current + start - 5;
    if (part[0] != '.') return false;
    for (int i = 0; i < 4; i++)
        if (std::tolower((unsigned char)part[1 + i]) != "part"[i]) return false;
    // Count up in place; a carry out of the first digit widens the number.
    char digits[32];
    size_t width = end - start;
    if (width + 2 > sizeof digits) return false;
    std::memcpy(digits + 1, current + start, width);
    // The spare leading '0' takes a carry out of the first digit and stops the loop, since it is
    // never '9'.
    digits[0] = '0';
    size_t i = width;
    for (;; i--) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            digits[i]++;
            break;
        }
    }
    const char* number = digits[0] == '0' ? digits + 1 : digits;
    size_t number_size = digits[0] == '0' ? width : width + 1;
    if (start + number_size + 4 + 1 > capacity) return false;
    std::memcpy(out, current, start);
    std::memcpy(out + start, number, number_size);
    // The five bytes are the ".rar" suffix with its terminator.
    std::memcpy(out + start + number_size, current + end, 5);
    return true;
}
