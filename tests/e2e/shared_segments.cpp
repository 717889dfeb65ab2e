// Reading /proc/sysvipc/shm, whose lines name each segment's creator.
#include "shared_segments.h"

#include <sys/shm.h>

#include <fstream>
#include <sstream>

bool Segment::Marked() const { return (mode & SHM_DEST) != 0; }

std::vector<Segment> SegmentsMadeBy(pid_t creator) {
    std::vector<Segment> found;
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        Segment segment;
        // key shmid perms size cpid lpid nattch ...; perms in octal, with the mark for removal.
        long last = 0;
        if (!(fields >> key >> segment.id >> std::oct >> segment.mode >> std::dec >> segment.bytes >> segment.creator >>
              last >> segment.attached))
            continue;
        if (segment.creator == creator) found.push_back(segment);
    }
    return found;
}

std::string Describe(const Segment& segment) {
    std::ostringstream text;
    text << "segment " << segment.id << " of " << segment.bytes << " bytes, mode 0" << std::oct << segment.mode
         << std::dec << ", " << segment.attached << " attached";
    return text.str();
}
