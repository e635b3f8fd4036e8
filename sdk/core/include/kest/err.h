/* The process-wide error record and the table of error codes. */
#ifndef KEST_ERR_H
#define KEST_ERR_H

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_KLIBERROR_ {
    unsigned int code;  /* only the low 16 bits are used */
    const char *file;   /* source file name, never freed */
    int line;
} KLIBERROR;

/* Error codes: the error number in the high byte, 0 in the low byte. */
#define ERR_NONE                   0x0000u /* no error; a few callers store it to clear the record before a step */
#define ERR_BUFFER_TOO_SMALL       0x0100u /* an output buffer is too small for the value or result (a few sites also use it for a failed allocation) */
#define ERR_OUT_OF_MEMORY          0x0200u /* malloc, calloc or realloc failed */
#define ERR_ACCESS_DENIED          0x0300u /* permission denied (errno EACCES, EFAULT) */
#define ERR_LOCK_FAILED            0x0400u /* a lock could not be taken (named lock timeout or refused upgrade; other advisory locks) */
#define ERR_UNLOCK_FAILED          0x0500u /* releasing a lock failed */
#define ERR_NO_DEVICE              0x0600u /* a path or device is unusable (errno EIO, EBADF, ENOENT, ENOTDIR on statfs, read or write; a device request failed) */
#define ERR_NOT_EXIST              0x0700u /* a file or object does not exist (record store ENOENT, "not a regular file") */
#define ERR_EXISTS                 0x0800u /* the target already exists (EEXIST when copying or creating a directory) */
#define ERR_OPEN_FAILED            0x0900u /* a file cannot be opened or created (fopen, open, fdopen, mkstemp), or the path is a directory */
#define ERR_READ_FAILED            0x0A00u /* a read failed or returned too little */
#define ERR_WRITE_FAILED           0x0B00u /* a write, flush, sync, owner or mode change, or close of a file being written failed */
#define ERR_LOCK_DIR               0x0C00u /* the lock directory `/tmp/lock/` cannot be created */
#define ERR_BAD_PARAMETERS         0x0D00u /* a bad argument (NULL, empty, negative or out of range); the most frequent code */
#define ERR_BAD_IP_ADDRESS         0x1000u /* a malformed IPv4 address */
#define ERR_BAD_PDC_ADDRESS        0x1100u /* the domain controller address read for the domain is not valid */
#define ERR_BAD_SHARE_NAME         0x1200u /* an invalid shared-folder name */
#define ERR_SHARE_DB               0x1300u /* a shared-folder record could not be stored, or the share is not in the share map */
#define ERR_SHARE_NOT_FOUND        0x1400u /* shared folder not found */
#define ERR_BAD_GROUP_NAME         0x1600u /* an invalid group name */
#define ERR_GROUP_EXISTS           0x1700u /* a group with the requested name already exists */
#define ERR_GROUP_NOT_FOUND        0x1800u /* group not found */
#define ERR_NO_FREE_GID            0x1900u /* no free group id left */
#define ERR_BAD_USER_NAME          0x1A00u /* an invalid user name */
#define ERR_USER_EXISTS            0x1C00u /* the user already exists */
#define ERR_USER_NOT_FOUND         0x1D00u /* user not found */
#define ERR_NO_FREE_UID            0x1F00u /* no free user id left */
#define ERR_NOT_FOUND              0x2000u /* a key, line, section entry, record or locale was not found */
#define ERR_KEY_EXISTS             0x2100u /* a storage-pool metadata record with that key already exists */
#define ERR_SECTION                0x2200u /* a [section] is missing, empty or of an unexpected type */
#define ERR_QUOTA_EXCEEDED         0x2400u /* disk quota exceeded (errno EDQUOT) while copying */
#define ERR_NOT_ENOUGH_SPACE       0x2500u /* the target volume lacks the free space the operation needs */
#define ERR_STAT_FAILED            0x2700u /* stat or fstat failed */
#define ERR_RENAME_FAILED          0x2800u /* renaming a temporary file over the target file failed */
#define ERR_NO_SPACE               0x2900u /* no space left on the device (errno ENOSPC) */
#define ERR_CHILD_FAILED           0x2A00u /* a child process failed or did not exit normally */
#define ERR_TIMEOUT                0x2E00u /* timed out (a child killed after its time limit) */
#define ERR_FORMAT_FAILED          0x3100u /* formatting a string failed (the formatter reported an error) */
#define ERR_VLAN_GET               0x3400u /* the VLAN information of an interface is unavailable */
#define ERR_REMOVE_FAILED          0x3900u /* removing a file or directory failed */
#define ERR_MOVE_FAILED            0x3A00u /* moving a directory to its destination failed */
#define ERR_COPY_FAILED            0x3B00u /* copying failed (short write, copy command failed) */
#define ERR_MKDIR_FAILED           0x3C00u /* creating a directory failed */
#define ERR_MMAP_FAILED            0x3D00u /* mapping a file into memory failed */
#define ERR_BAD_FORMAT             0x4000u /* bad format (a line format without the key, '=' and value shape, a bad stored record, bad base64, a bad DN) */
#define ERR_NO_MD_SUPERBLOCK       0x6100u /* a RAID member without an md superblock */
#define ERR_LAYER_EXISTS           0x6400u /* the space already carries a virtual-space layer of another type */
#define ERR_MOUNT_ENUM             0x6A00u /* the list of mount points could not be read */
#define ERR_IO                     0x6C00u /* input/output error (errno EIO) */
#define ERR_UNKNOWN                0x8000u /* unspecified failure (glob, code-page conversion, device request, unknown action, a failed plug-in) */
#define ERR_SYSTEM                 0x8100u /* a system call or external command failed */
#define ERR_VOLUME_INFO            0x8300u /* volume information unavailable */
#define ERR_READ_ONLY              0x8400u /* read-only or crashed volume (errno EROFS) */
#define ERR_EXEC_FAILED            0x9700u /* a child process could not be started (plug-ins, auxiliary programs) */
#define ERR_ENUM_FAILED            0x9900u /* enumerating records failed before the end */
#define ERR_BAD_PATH               0x9A00u /* a path is not absolute or cannot be parsed */
#define ERR_NOT_DIRECTORY          0xA000u /* the path exists but is not a directory */
#define ERR_PATH_NOT_FOUND         0xA100u /* a path component is missing or not a directory (errno ENOENT, ENOTDIR) */
#define ERR_IS_DIRECTORY           0xA200u /* the target is a directory (errno EISDIR) */
#define ERR_FILE_TOO_LARGE         0xA400u /* the file is too large for the destination file system (more than 4 GiB onto a FAT volume) */
#define ERR_CANCELLED              0xA600u /* stopped by the caller's cancel callback */
#define ERR_INTERRUPTED            0xA700u /* interrupted system call (errno EINTR) */
#define ERR_ENCRYPTION_TOOL        0xA800u /* the share-encryption tool failed, printed bad output, or the action is unknown */
#define ERR_ENCRYPTION_NOT_FOUND   0xA900u /* an item that share encryption needs was not found */
#define ERR_DB_FORMAT              0xB100u /* a record store has a bad format (the store file is deleted) */
#define ERR_DB_GET                 0xB200u /* a record-store get or sequential read failed */
#define ERR_DB_PUT                 0xB300u /* a record-store put failed */
#define ERR_DB_DELETE              0xB400u /* a record-store delete failed */
#define ERR_DB_END                 0xB500u /* the cursor is past the last record (the end of an enumeration, not a failure) */
#define ERR_BAD_FILE_TYPE          0xB600u /* invalid shared-folder file-type flags */
#define ERR_GROUP_RESERVED         0xB700u /* the group is a protected system group */
#define ERR_USER_RESERVED          0xB800u /* the user is a protected system account */
#define ERR_SLAVE_EXISTS           0xBB00u /* the interface is already a member of the bond */
#define ERR_DEVICE_NOT_FOUND       0xBC00u /* an interface, device or storage layer was not found */
#define ERR_BOND_FULL              0xBD00u /* the bond already has 32 members */
#define ERR_VOLUME_NOT_EXIST       0xBE00u /* the RAID array or volume does not exist */
#define ERR_DN_TOO_LONG            0xBF00u /* the domain name built from an LDAP DN does not fit its buffer */
#define ERR_NOT_ALLOWED            0xC000u /* the operation is not allowed in the current state */
#define ERR_NAME_TOO_LONG          0xC300u /* a file name is too long (errno ENAMETOOLONG) */
#define ERR_NOT_SUPPORTED          0xD100u /* a feature is not supported or not available */
#define ERR_NOT_INDEXED            0xD200u /* the shared folder is not enabled for file indexing */
#define ERR_DOMAIN_SID             0xDB00u /* the domain SID cannot be obtained */
#define ERR_ACCOUNT_LIMIT          0xDC00u /* the maximum number of accounts is reached, or no usable local administrator would remain */
/* Codes the other half of the system uses under other names or beside the table. */
#define ERR_FILE_TOO_BIG           ERR_FILE_TOO_LARGE /* a file larger than 4 GiB cannot go to a FAT volume */
#define ERR_UNMOUNT_FAILED         0x2C00u /* ISO-image or remote mounts inside a share could not be unmounted */

void KLIBCErrSet(unsigned int code, const char *szFile, int line);
void KLIBCErrSetCode(unsigned int code);
unsigned int KLIBCErrGet(void);
const char *KLIBCErrGetFile(void);
int KLIBCErrGetLine(void);
int KLIBCErrLogSet(const char *szPath, const char *szText);

/* Reporting helpers for library sources, which the build compiles with
 * KLIB_SRC set to their own file name (without directory and extension). */
#define KLIB_NULL ((void *)0)
#define KLIB_STR_(x) #x
#define KLIB_XSTR_(x) KLIB_STR_(x)
#ifdef KLIB_SRC
#define KLIB_ERR(code) KLIBCErrSet((code), KLIB_SRC, __LINE__)
/* True when cond holds; otherwise logs the argument failure, records
 * ERR_BAD_PARAMETERS and yields false. */
#define KLIB_ARG_OK(cond)                                                          \
    ((cond) ? 1                                                                    \
            : (syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, \
                      KLIB_XSTR_(cond), 0),                                        \
               KLIBCErrSet(ERR_BAD_PARAMETERS, KLIB_SRC, __LINE__), 0))
#endif

#ifdef __cplusplus
}
#endif

#endif /* KEST_ERR_H */
