// Filling the holes among the standard files with /dev/null.
#include "platform/unix/standard_files.h"

#include <fcntl.h>
#include <unistd.h>

void OpenClosedStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free number is the closed one, as every number below it is open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}
