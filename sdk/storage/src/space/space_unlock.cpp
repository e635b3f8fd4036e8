#include <sys/sem.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

void KESTSpaceUnlock(int semId)
{
    if (semId < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    // With undo, as the take: the kernel's pending adjustment cancels out.
    sembuf give{0, 1, SEM_UNDO};
    if (semop(semId, &give, 1) != 0)
        syslog(LOG_ERR, "%s:%d semop fail semid %d errno = %m\n", KLIB_SRC, __LINE__, semId);
}
