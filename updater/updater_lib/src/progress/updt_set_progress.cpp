/*
 * Writes a letter and a number to the progress file, such as "A:42:" followed by blanks.
 */
#include <cstdio>

#include "kest/updt.h"

int UPDTSetProgress(char letter, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%c:%d:      ", letter, value);
    return UPDTWriteFileLocked(UPDT_PROGRESS_FILE, text, 1);
}
