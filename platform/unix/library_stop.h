// Reports for a process that a library stops because memory ran out: glibc's assert and GLib abort
// when an allocation fails (and can't even say why), others crash on the null they were given, and
// a std::bad_alloc thrown before the program's handlers stand ends in std::terminate. Where memory
// is short at that moment the program reports it in its own words and ends with status 1.
//
// LIMITATIONS: from a signal handler nothing but write and _exit is safe, so the desktop is not
// given back here: the watcher puts back whatever the program had changed. With memory not short
// the signal, or the terminate handler before, does as it would have done.
#pragma once

// To be called after the program's own processes are forked: they keep the usual ends. display
// names the display being opened, for the report.
void ReportLibraryStops(const char* display);
