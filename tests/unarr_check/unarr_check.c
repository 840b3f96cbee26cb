/* A test tool: extracts every entry of a RAR archive with libunarr (an
 * independent reader, used as a black box through its public header) into
 * a directory, one file per entry named after it with '/' and '\' turned
 * into '_'. Exit 0 when every entry decoded and the walk reached the end. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unarr.h>

int main(int argc, char** argv) {
    if (argc != 3 || !strcmp(argv[1], "--help")) {
        fprintf(argc == 3 ? stdout : stderr, "usage: unarr_check ARCHIVE OUTDIR\n");
        return argc == 3 ? 0 : 2;
    }
    ar_stream* stream = ar_open_file(argv[1]);
    if (!stream) {
        fprintf(stderr, "unarr_check: %s: cannot open\n", argv[1]);
        return 1;
    }
    ar_archive* ar = ar_open_rar_archive(stream);
    if (!ar) {
        fprintf(stderr, "unarr_check: %s: not a RAR archive\n", argv[1]);
        ar_close(stream);
        return 1;
    }
    int failed = 0;
    while (ar_parse_entry(ar)) {
        const char* name = ar_entry_get_name(ar);
        size_t size = ar_entry_get_size(ar);
        unsigned char* data = malloc(size ? size : 1);
        if (!data || !ar_entry_uncompress(ar, data, size)) {
            fprintf(stderr, "unarr_check: %s: %s: cannot decode\n", argv[1], name ? name : "?");
            failed = 1;
            free(data);
            continue;
        }
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", argv[2], name ? name : "unnamed");
        for (char* p = path + strlen(argv[2]) + 1; *p; ++p)
            if (*p == '/' || *p == '\\') *p = '_';
        FILE* out = fopen(path, "wb");
        if (!out || fwrite(data, 1, size, out) != size) failed = 1;
        if (out) fclose(out);
        free(data);
    }
    if (!ar_at_eof(ar)) {
        fprintf(stderr, "unarr_check: %s: the walk stopped before the end\n", argv[1]);
        failed = 1;
    }
    ar_close_archive(ar);
    ar_close(stream);
    return failed;
}
