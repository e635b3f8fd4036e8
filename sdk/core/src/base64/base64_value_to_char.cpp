/*
 * Maps the low six bits to a Base64 character: 26 gives 'a', 64 wraps to 'A'.
 */
#include "kest/base64.h"

char Base64ValueToChar(int value)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return kAlphabet[value & 0x3F];
}
