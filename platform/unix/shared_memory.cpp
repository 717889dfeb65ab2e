// The kernel's table of System V segments walked by index (SHM_STAT), Linux's own way to list
// them without a name to look them up by.
#include "platform/unix/shared_memory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

int RemoveSegmentsMadeBy(pid_t creator) {
    shm_info info{};
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info));
    int removed = 0;
    for (int index = 0; index <= highest; ++index) {
        shmid_ds segment{};
        const int id = shmctl(index, SHM_STAT, &segment);
        if (id < 0 || segment.shm_cpid != creator || (segment.shm_perm.mode & SHM_DEST)) continue;
        if (shmctl(id, IPC_RMID, nullptr) == 0) ++removed;
    }
    return removed;
}
