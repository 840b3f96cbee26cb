// Data files: every resource loader reads its file through these four
// functions and never touches the file system itself.
//
// memfile_open(name) looks for the name first inside the resource archive
// (letter case and the separators '/', '\' and '_' do not matter there), and
// only when the archive does not yield it, in the file "DIRECTORY/NAME". The
// whole file comes back as one heap buffer with a read cursor. Null means:
// not found, unreadable, or a path past 255 characters.
//
// Where it looks is the data source. The default is the presentation's own:
// the archive "gorvex.yo" with the password "Rk4vN" and the directory "data",
// both relative to the working directory. Tools, tests and fuzz targets set
// another with memfile_set_source (any of the three may be absolute; an empty
// archive or directory is not looked in) instead of changing directory.
//
// memfile_read copies whole elements only, like fread; memfile_read_string
// copies the zero-terminated text at the cursor (null when no zero byte follows
// before the end of the data). The caller owns the MemFile and gives it back
// with memfile_close (null allowed). Nothing here raises or prints.
//
// A damaged archive would otherwise look like a missing file: when the archive
// lists NAME but does not hand it out (its check fails), memfile_open calls the
// notice set with memfile_set_archive_notice, once per such open, before it
// looks in data/. A name the archive does not list gives no notice.
//
// One thread at a time: the archive reader behind it keeps process-wide state.
#pragma once

#include <cstdint>
#include <string>

struct MemFile {
    uint32_t size;
    unsigned char* data;
    uint32_t pos;
};

struct MemFileSource {
    std::string archive = "gorvex.yo";  // empty: no archive
    std::string password = "Rk4vN";
    std::string directory = "data";  // empty: no directory
};

MemFile* memfile_open(const char* name);
// Takes effect for the next memfile_open; MemFileSource{} is the default.
void memfile_set_source(const MemFileSource& source);
// The default's archive and directory, inside `dir` instead of the working
// directory.
MemFileSource memfile_source_in(const std::string& dir);
const MemFileSource& memfile_source();
typedef void (*MemFileArchiveNotice)(const char* archive, const char* name);
void memfile_set_archive_notice(MemFileArchiveNotice notice);  // null: none (the default)
int memfile_close(MemFile* file);
uint32_t memfile_read(void* destination, uint32_t element_size, uint32_t count, MemFile* file);
char* memfile_read_string(MemFile* file);
