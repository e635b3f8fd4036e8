/* SMART: enabling it, reading the values and thresholds blocks, a disk's serial
 * number and firmware revision from its IDENTIFY data, and attribute raw values.
 * One set of numbered commands reaches the disk through one of four command
 * interfaces: plain ATA (IDE driver), the Marvell SoC SATA driver's vendor
 * command, ATA pass-through over SCSI (SAT), and SAS. No error codes are set;
 * failures are logged. */
#ifndef KEST_SMARTCTL_H
#define KEST_SMARTCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command numbers (SMART_COMMAND) */
#define SMART_CMD_ENABLE 0           /* no data */
#define SMART_CMD_READ_VALUES 1      /* 512 bytes in */
#define SMART_CMD_READ_THRESHOLDS 2  /* 512 bytes in */
#define SMART_CMD_READ_SELFTEST_LOG 3 /* 512 bytes in */
#define SMART_CMD_CHECK_POWER_MODE 4 /* 1 byte out: the count register */
#define SMART_CMD_IDLE 5             /* Marvell only: standby timer = data[0] */
#define SMART_CMD_STANDBY 6          /* no data */
#define SMART_CMD_IDENTIFY 7         /* 512 bytes in */
#define SMART_CMD_PIDENTIFY 8        /* 512 bytes in */
#define SMART_CMD_PROBE 9            /* the transport request without a buffer */
#define SMART_CMD_SAS_INQUIRY 10
#define SMART_CMD_SAS_INQUIRY_SERIAL 11
#define SMART_CMD_SAS_TEMPERATURE 15 /* temperature at byte 9 */
#define SMART_CMD_SAS_MODE_SELECT 18
#define SMART_CMD_SAS_MODE_SENSE_CURRENT 19
#define SMART_CMD_SAS_MODE_SENSE_CHANGEABLE 20

#define SMART_BLOCK_SIZE 512
#define SMART_ATTR_COUNT 30
#define SMART_ATTR_SIZE 12
/* Room for any printed raw value: a signed 64-bit number and its NUL. */
#define SMART_RAW_TEXT_SIZE 21

/* A transport: (descriptor of the disk, command number, data: 512 bytes, one
 * byte or unused by command) -> 0, or -1. */
typedef int (*SMART_COMMAND_INTERFACE)(int fd, int command, uint8_t *data);

int ata_command_interface(int fd, int command, uint8_t *data);
int marvell_command_interface(int fd, int command, uint8_t *data);
int sat_command_interface(int fd, int command, uint8_t *data);
/* Answers -1 to every command; callers recognise SAS by this identity. */
int sas_command_interface(int fd, int command, uint8_t *data);

/* The interface of the disk: SAT for type 1, SAS for type 2, Marvell for a
 * disk on the Marvell SoC driver, else ATA. */
SMART_COMMAND_INTERFACE SmartCommandInterfaceGet(const char *szDevPath);

/* Sends enable (SAS: the Informational Exceptions page); 0, -1. */
int SmartEnable(const char *szDevPath, int fd);
int ScsiSmartEnable(const char *szDevPath, int fd, SMART_COMMAND_INTERFACE iface);

/* Reads the values block and puts its 16-bit fields (revision, each
 * attribute's flags, total time, SMART capability) in the host's order; 0, the
 * interface's failure value, or -1 for SAS. Raw values stay as sent. */
int SmartValuesRead(const char *szDevPath, int fd, uint8_t values[512]);
/* Opens the disk and reads the values (enabling SMART once when refused) and,
 * when thresholds is not NULL, the thresholds block (its checksum must be 0);
 * 0, -1. */
int SmartDataRead(const char *szDevPath, uint8_t values[512], uint8_t thresholds[512]);

/* Serial number and firmware revision, at most size - 1 characters each;
 * cbFirmware >= 8, cbSerial >= 20; 0, -1. */
int SmartFirmAndSerialRead(const char *szDevPath, char *szFirmware, int cbFirmware, char *szSerial,
                           int cbSerial);
int AtaSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE iface, const char *szDevPath, int fd, char *szFirmware,
                              int cbFirmware, char *szSerial, int cbSerial);
int ScsiSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE iface, const char *szDevPath, int fd, char *szFirmware,
                               int cbFirmware, char *szSerial, int cbSerial);

/* ATA text: at most 64 bytes of the field, the bytes of each pair swapped,
 * blanks trimmed; writes at most length + 1 bytes to out; returns out. */
char *AtaIdStringGet(char *out, const uint8_t *field, int length);

/* The raw value of attribute 194 / 190 of a values block; -1 when absent. */
int SmartAttr194Get(const uint8_t values[512]);
int SmartAttr190Get(const uint8_t values[512]);

/* The raw value of a 12-byte attribute entry, also printed into text (room for
 * SMART_RAW_TEXT_SIZE bytes); -1 for NULL. */
int64_t SmartAttribRawValueParse(char *text, const uint8_t attribute[12]);
int64_t SmartAttribRawValueParseByFormat(char *text, const uint8_t attribute[12], const char *szFormat);

/* Sum of the 512 bytes modulo 256. */
uint8_t SmartChecksum(const uint8_t block[512]);
void SmartByteSwap16(uint8_t field[2]);
/* 1 on a big-endian host (the appliance), 0 on a little-endian one. */
int SmartIsBigEndian(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SMARTCTL_H */
