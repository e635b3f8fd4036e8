/*
 * Forwards to KESTMailReadByTagAndConvert with a null template folder, which selects the default
 * templates of the language.
 */
#include "kest/mail.h"

int KESTMailReadByTagAndConvertDefault(const char *szLang, const char *szTag, char *szSubject,
                                       int cbSubject, char *szBody, int cbBody, KLIBSZHASH **ppHash)
{
    return KESTMailReadByTagAndConvert(szLang, szTag, szSubject, cbSubject, szBody, cbBody, ppHash, nullptr);
}
