// The machine's System V shared-memory segments as /proc lists them, for the tests that look for
// the program's: the paced flip's pixmaps must never outlive it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One frame's pixels on the test servers: 640 x 480 at 32 bits, the size of each of the paced
// flip's segments.
constexpr unsigned long kFrameSegmentBytes = 640UL * 480UL * 4UL;

// A segment with the process that made it.
struct Segment {
    int id = 0;
    // Permissions with the kernel's flags: SHM_DEST (01000) once it is marked for removal.
    unsigned mode = 0;
    unsigned long bytes = 0;
    pid_t creator = 0;
    unsigned long attached = 0;
    bool Marked() const;
};

std::vector<Segment> SegmentsMadeBy(pid_t creator);
// "segment 5 of 1228800 bytes, mode 01600, 1 attached", for failure messages.
std::string Describe(const Segment& segment);
