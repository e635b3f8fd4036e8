// libxml2: the storage map file's reader.
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include "lazy_lib.h"

namespace {

// Its soname has been libxml2.so.2 since libxml2 2.0.
klazy::Library gXml = {"libxml2.so.2", nullptr, false};

// Whatever is handed to xmlFree came from the library, so it is there.
void FreeThroughLibrary(void *p)
{
    // xmlFree is a variable holding a function pointer, not a function, so the lookup yields that
    // variable's address and needs one more dereference.
    static const auto real = reinterpret_cast<xmlFreeFunc *>(klazy::Symbol(gXml, "xmlFree"));
    // The library's pointer is read anew at each call, so a deallocator installed there later is
    // the one used.
    if (real != nullptr && *real != nullptr)
        (*real)(p);
}

}  // namespace

// Code calling xmlFree goes through this variable, which starts out at the forwarding function and
// so needs no set-up call.
xmlFreeFunc xmlFree = FreeThroughLibrary;

void xmlInitParser(void)
{
    // With no result to return, a missing library passes silently here and shows at
    // xmlNewParserCtxt, which then gives null.
    static const auto real = KLAZY_REAL(gXml, xmlInitParser);
    if (real != nullptr)
        real();
}

xmlParserCtxtPtr xmlNewParserCtxt(void)
{
    static const auto real = KLAZY_REAL(gXml, xmlNewParserCtxt);
    return real != nullptr ? real() : nullptr;
}

xmlDocPtr xmlCtxtReadFd(xmlParserCtxtPtr ctxt, int fd, const char *URL, const char *encoding, int options)
{
    static const auto real = KLAZY_REAL(gXml, xmlCtxtReadFd);
    // On the null path fd is neither read nor closed; it stays the caller's to close.
    return real != nullptr ? real(ctxt, fd, URL, encoding, options) : nullptr;
}

// The calls below need a parser context or a document: the library is there.
void xmlStopParser(xmlParserCtxtPtr ctxt)
{
    static const auto real = KLAZY_REAL(gXml, xmlStopParser);
    if (real != nullptr)
        real(ctxt);
}

void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt)
{
    static const auto real = KLAZY_REAL(gXml, xmlFreeParserCtxt);
    if (real != nullptr)
        real(ctxt);
}

void xmlFreeDoc(xmlDocPtr cur)
{
    static const auto real = KLAZY_REAL(gXml, xmlFreeDoc);
    if (real != nullptr)
        real(cur);
}

xmlNodePtr xmlDocGetRootElement(const xmlDoc *doc)
{
    static const auto real = KLAZY_REAL(gXml, xmlDocGetRootElement);
    // Null is also the answer for a document without a root element, so one check by the caller
    // covers both.
    return real != nullptr ? real(doc) : nullptr;
}

xmlChar *xmlNodeListGetString(xmlDocPtr doc, const xmlNode *list, int inLine)
{
    static const auto real = KLAZY_REAL(gXml, xmlNodeListGetString);
    return real != nullptr ? real(doc, list, inLine) : nullptr;
}

int xmlStrcmp(const xmlChar *str1, const xmlChar *str2)
{
    static const auto real = KLAZY_REAL(gXml, xmlStrcmp);
    // Unlike the other wrappers, this one can do the work itself, so a comparison stays correct
    // without the library.
    if (real != nullptr)
        return real(str1, str2);
    if (str1 == str2)
        return 0;
    // A null string sorts before any other: null against "a" gives -1, "a" against null gives 1.
    if (str1 == nullptr || str2 == nullptr)
        return str1 == nullptr ? -1 : 1;
    // strcmp compares bytes as unsigned char, which matches xmlChar, so the cast does not change
    // the order of bytes above 127.
    return std::strcmp(reinterpret_cast<const char *>(str1), reinterpret_cast<const char *>(str2));
}
