/* Child processes: run programs and wait for them, fork with quiet standard
 * streams, detach, run under a time limit, find and signal processes by name,
 * pid files, and the one shell-quoting helper. */
#ifndef KEST_PROC_H
#define KEST_PROC_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs szProg with up to four arguments (the list ends at the first NULL) in a
 * child with its standard streams on /dev/null, in a new session, in "/", with
 * only PATH kept in its environment. The exit status 0..255 (255: the program
 * could not be run); -1 with ERR_CHILD_FAILED when fork or wait failed or the
 * child ended by a signal. */
int KLIBCProcExec(const char *szProg, const char *szArg1, const char *szArg2,
                  const char *szArg3, const char *szArg4);

/* execv of szPath with argv (argv[0] is the name the child sees). With fWait:
 * the exit status, or -1 when fork or wait failed or the child ended by a
 * signal; without it: 0 at once (-1 when fork failed). Never touches the error
 * record. */
int KLIBCProcExecv(const char *szPath, char *const argv[], int fWait);

/* Runs szfProg with up to 30 arguments ending with NULL, keeping the caller's
 * environment, for at most ulSecTimeout seconds. The exit status; -1 with
 * ERR_TIMEOUT when the limit passed (the child is killed and reaped), -1 with
 * ERR_CHILD_FAILED when it could not be run or ended by a signal, -1 with
 * ERR_BAD_PARAMETERS for bad arguments. One timed run at a time per process. */
int KLIBCProcTimedExecWithEnv(unsigned int ulSecTimeout, const char *szfProg, ...);

/* fork(); the child's standard streams go to /dev/null. -1 on failure (logged). */
pid_t KLIBCProcFork(void);

/* Detaches the caller's code into a grandchild: 1 in the caller once the
 * intermediate child ended, 0 in the grandchild (which must end the process
 * itself), -1 when the first fork failed. */
int KLIBCProcForkNoWaitChild(void);

/* Processes named szName (the program name, exactly; "[name]" for kernel
 * threads). The number found (may exceed cPid); the first cPid pids go to
 * pPid. -1 with ERR_READ_FAILED when the process table cannot be read. */
int KLIBCProcPs(const char *szName, int *pPid, int cPid);
/* 1 when a process of that name runs, else 0. */
int KLIBCProcIsAlive(const char *szName);
/* Sends SIGTERM (SIGKILL with fForce) to the processes of that name, then
 * SIGKILL to any left after 100 ms. The number found first (at most 256); -1. */
int KLIBCProcKill(const char *szName, int fForce);
/* 1 when a process of that name runs, else 0; never touches the error record. */
int KLIBCProcIsRunning(const char *szName);

/* 1 when the kernel module is loaded, 0 when not, -1 on error. */
int KLIBCProcModuleIsLoad(const char *szModule);
/* 1 when the process exists (signal 0 is accepted, or refused for permission). */
int KLIBCProcIsPidAlive(pid_t pid);

/* Pid files hold one process id as "%u\n". */
int KLIBCProcPidFileWrite(const char *szPath);
/* The pid; 0 when the content does not parse; -1 for NULL or an unreadable file. */
int KLIBCProcPidFileRead(const char *szPath);
/* 0 when the signal was sent to the pid of the file; -1 with ERR_BAD_PARAMETERS,
 * ERR_OPEN_FAILED (no pid above 0) or ERR_SYSTEM (kill failed). */
int KLIBCProcSignalByPidFile(const char *szPath, int iSignal);
/* 1 when signal 0 reaches the pid of the file, else 0. */
int KLIBCProcIsPidFileAlive(const char *szPath);

/* system(szCmd); 0 for a NULL command. */
int KLIBCProcSystem(const char *szCmd);

/* Writes szIn with a backslash before every character, so that the shell reads
 * it back as one word (a newline is swallowed as a line continuation). 0; -1
 * for NULL arguments or when the output (2 bytes a character plus the NUL) does
 * not fit cbOut, the output then holding the escaped prefix that fitted. */
int KLIBCProcArgEscape(const char *szIn, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PROC_H */
