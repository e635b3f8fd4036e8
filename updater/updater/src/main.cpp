/*
 * Process entry point: UPDTMain's result becomes the exit status.
 */
#include "kest/updt_main.h"

int main(int argc, char *argv[])
{
    return UPDTMain(argc, argv);
}
