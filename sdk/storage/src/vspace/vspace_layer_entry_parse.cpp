/*
 * Splits a status entry such as SPACE:/dev/a,REFERENCE:/b into name and value pairs. Each pair
 * goes into the caller's hash, into a new list, or both, depending on which pointers are given.
 * The work is done on a private copy, so the input text stays unchanged. A failure frees the list,
 * but pairs already put in the hash remain there.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

namespace {

VSPACE_LAYER_ENTRY *EntryNode(std::string_view name, std::string_view value)
{
    auto *node = static_cast<VSPACE_LAYER_ENTRY *>(calloc(1, sizeof(VSPACE_LAYER_ENTRY)));
    if (node == nullptr)
        return nullptr;
    const VSPACE_LAYER_OP *row = kvspace::RowByName(name);
    // A name without a table row, as opposed to a known layer, is kept with type -1.
    node->type = row != nullptr ? int32_t(row->type) : -1;
    node->name = strndup(name.data(), name.size());
    node->value = strndup(value.data(), value.size());
    if (node->name == nullptr || node->value == nullptr) {
        KESTVirtualSpaceLayerEntryFree(node);
        return nullptr;
    }
    return node;
}

}  // namespace

// On success the caller owns *ppList and frees it with KESTVirtualSpaceLayerEntryFree; after a
// parsing failure it is null.
int KESTVirtualSpaceLayerEntryParse(const char *szText, KLIBSZHASH **ppHash, VSPACE_LAYER_ENTRY **ppList)
{
    if (szText == nullptr || (ppHash != nullptr && *ppHash == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (ppList != nullptr)
        *ppList = nullptr;
    char *copy = strdup(szText);
    if (copy == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to strdup entry [%s], errno=%m", KLIB_SRC, __LINE__, szText);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    VSPACE_LAYER_ENTRY *head = nullptr, **tail = &head;
    int rc = 0;
    std::string_view rest(copy);
    while (rc == 0) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // The first colon splits, so a:b:c gives name a and value b:c. An empty text or a trailing
        // comma yields an item without a colon and is refused.
        size_t colon = item.find(':');
        // A damaged entry is refused whole: written back cut, it would lose
        // REFERENCE and every layer after the damage.
        if (colon == std::string_view::npos) {
            std::string itemText(item);
            syslog(LOG_ERR, "%s:%d bad entry [%s]", KLIB_SRC, __LINE__, itemText.c_str());
            KLIB_ERR(ERR_BAD_FORMAT);
            rc = -1;
            break;
        }
        std::string_view name = item.substr(0, colon), value = item.substr(colon + 1);
        // The hash takes C texts: cut the item in place inside the copy.
        char *pName = copy + (name.data() - copy);
        char *pValue = copy + (value.data() - copy);
        pName[name.size()] = '\0';
        // This is the comma after the item or, for the last item, the terminator of the copy.
        char saved = pValue[value.size()];
        pValue[value.size()] = '\0';
        if (ppHash != nullptr && KLIBCSzHashSetValue(ppHash, pName, pValue) < 0) {
            rc = -1;
            break;
        }
        pValue[value.size()] = saved;
        if (ppList != nullptr) {
            VSPACE_LAYER_ENTRY *node = EntryNode(name, value);
            if (node == nullptr) {
                KLIB_ERR(ERR_OUT_OF_MEMORY);
                rc = -1;
                break;
            }
            *tail = node;
            // Appending through the tail pointer keeps the list in text order.
            tail = &node->next;
        }
        if (comma == std::string_view::npos)
            break;
        // In a:1,b:2 the comma is at 3, so 4 characters go and b:2 remains.
        rest.remove_prefix(comma + 1);
    }
    free(copy);
    if (rc != 0) {
        KESTVirtualSpaceLayerEntryFree(head);
        return -1;
    }
    if (ppList != nullptr)
        *ppList = head;
    return 0;
}
