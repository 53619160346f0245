// Output files that appear complete or not at all.
#ifndef TAVRO_ATOMIC_FILE_H
#define TAVRO_ATOMIC_FILE_H

#include <cstdio>
#include <string>

// Output files appear complete or not at all. atomic_file_open creates an
// unnamed file (O_TMPFILE) in the directory of `path`, or, where the file
// system refuses that, a temporary file with a unique name there
// (*temp_path then holds its name, else it is left empty), and returns it
// open for writing, or null (errno set) when it cannot be created.
// atomic_file_commit flushes, syncs and closes it and links or renames it
// onto `path`; on any failure it removes the temporary file and returns
// false. atomic_file_discard closes and removes it without touching `path`.
// A process killed in between leaves nothing behind with an unnamed file.
FILE* atomic_file_open(const char* path, std::string* temp_path);
bool atomic_file_commit(FILE* stream, const std::string& temp_path, const char* path);
void atomic_file_discard(FILE* stream, const std::string& temp_path);
// For tests: false makes atomic_file_open use the named fallback.
void atomic_file_allow_unnamed(bool allow);
// Removes, in the folder of `path`, the scratch links that a killed run left
// while it replaced a file (names carrying the writer's process id, taken
// only when that process no longer exists). Returns how many went.
// Time complexity: O(entries of the folder).
int atomic_file_sweep(const char* path);

// The whole of `text` as the file `path`, complete or not at all. When the
// file cannot be created or written, ends the run through
// tv_quit_output_error with "<who>Couldn't open file: PATH<end>" or
// "<who>Couldn't write file: PATH<end>" (`who` names the writer, "polish: ";
// `end` is "" or "\n", as each writer's line has always been).
// Costs one write and one sync of the file.
void atomic_file_write(const std::string& path, const std::string& text, const char* who,
                       const char* end);

#endif
