/*
 * Reads the XML space map into a linked list of SPACE_INFO and returns how many spaces it holds.
 * The file is opened with checks on its type, owner and mode, then parsed with any DOCTYPE
 * refused. For each space element the attributes come first and set the space type; the device
 * part then hangs raids and the volume group on the space, and the reference part uses type and
 * group to place volumes and LUNs. In a pool, device must therefore stand before reference. Faults
 * in inner elements are logged and skipped, while faults of the file itself return -1.
 */
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "kest/raid.h"
#include "kest/space.h"

namespace {

// An attribute's text, freed with it; "" when it has none.
class AttrText {
public:
    explicit AttrText(xmlAttr *a) : m_p(xmlNodeListGetString(a->doc, a->children, 1)) {}
    ~AttrText() { xmlFree(m_p); }
    AttrText(const AttrText &) = delete;
    AttrText &operator=(const AttrText &) = delete;
    const char *c_str() const { return m_p != nullptr ? reinterpret_cast<const char *>(m_p) : ""; }
    std::string_view view() const { return c_str(); }

private:
    xmlChar *m_p;
};

bool NameIs(const xmlChar *name, const char *sz) { return xmlStrcmp(name, BAD_CAST sz) == 0; }

const char *NameOf(const xmlChar *name) { return reinterpret_cast<const char *>(name); }

// Blank text and comments between tags are nodes too, and this steps over them. A null start gives
// null, so a loop over an element without children ends at once.
xmlNode *FirstElement(xmlNode *node)
{
    while (node != nullptr && node->type != XML_ELEMENT_NODE)
        node = node->next;
    return node;
}

xmlNode *NextElement(xmlNode *node) { return FirstElement(node->next); }

// Never cut: a cut device path names another device. False when it does not fit.
template <size_t N>
bool FieldSet(char (&field)[N], std::string_view v)
{
    // One byte is kept for the closing NUL, so a 128-byte field takes at most 127 characters. On
    // false the field keeps what it held.
    if (v.size() >= N)
        return false;
    if (!v.empty())  // an empty view may have no data pointer at all
        memcpy(field, v.data(), v.size());
    field[v.size()] = '\0';
    return true;
}

// Takes the whole text or nothing: for the unsigned types used here "4096" gives 4096, while "",
// "12x", "-1" and a number too large for T give 0. A caller cannot tell a bad value from a real 0.
template <typename T>
T Decimal(std::string_view v)
{
    T n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && end == v.data() + v.size() ? n : 0;
}

void UnknownAttr(int line, const xmlChar *name)
{
    syslog(LOG_ERR, "%s:%d Unknown attr: '%s'", KLIB_SRC, line, NameOf(name));
}

// Reads one raid element into a new RAID_INFO and pushes it on space->raids. The array belongs to
// this function until the push succeeds, so each failure after the allocation frees it.
int SpaceMapRaidParse(xmlNode *elem, SPACE_INFO *space)
{
    RAID_INFO *array = KESTRAIDInfoAlloc();
    if (array == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    // Tried from the top as prefixes, so raid10 must stand before raid1: with the two swapped,
    // "raid10" would already match "raid1" and get the wrong level.
    static const struct {
        const char *prefix;
        uint32_t level;
    } kLevels[] = {{"raid6", RAID_LEVEL_RAID6}, {"raid5", RAID_LEVEL_RAID5}, {"raid10", RAID_LEVEL_RAID10},
                   {"raid1", RAID_LEVEL_RAID1}, {"raid0", RAID_LEVEL_RAID0}, {"linear", RAID_LEVEL_LINEAR}};
    for (xmlAttr *a = elem->properties; a != nullptr; a = a->next) {
        AttrText v(a);
        bool known = true;
        if (NameIs(a->name, "path")) {
            known = FieldSet(array->path, v.view());
        } else if (NameIs(a->name, "level")) {
            // An empty or unmatched level is logged but does not reject the array, which keeps the
            // level it was allocated with.
            if (v.view().empty()) {
                syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
                continue;
            }
            bool matched = false;
            for (const auto &row : kLevels) {
                if (v.view().substr(0, strlen(row.prefix)) == row.prefix) {
                    array->level = row.level;
                    matched = true;
                    break;
                }
            }
            if (!matched)
                syslog(LOG_ERR, "%s:%d bad parameters: raid_level='%s'", KLIB_SRC, __LINE__, v.c_str());
        } else if (NameIs(a->name, "uuid")) {
            known = FieldSet(array->uuid, v.view());
        } else if (!NameIs(a->name, "version")) {
            known = false;
        }
        if (!known) {
            UnknownAttr(__LINE__, a->name);
            KESTRAIDInfoFree(array);
            return -1;
        }
    }
    if (KESTRAIDListPush(&space->raids, array) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to push RAID: '%s'", KLIB_SRC, __LINE__, array->path);
        KESTRAIDInfoFree(array);
        return -1;
    }
    return 0;
}

// Derives the volume's names from devPath: with group vg1, devPath /dev/vg1/volume_1 gives the
// name volume_1 and the mapperPath /dev/mapper/vg1-volume_1.
int SpaceMapLVAdd(uint32_t type, const char *path, const char *devPath, LVM_VG_INFO *vg)
{
    // LvmParse sets the group, so it is null when reference comes before device, but also when the
    // lvm element was absent or dropped.
    if (vg == nullptr) {
        syslog(LOG_ERR, "%s:%d <reference> SHOULD not be in front of <devices>", KLIB_SRC, __LINE__);
        return -1;
    }
    const char *slash = strrchr(devPath, '/');
    if (slash == nullptr) {
        // No name to give the volume: left out.
        syslog(LOG_ERR, "%s:%d not lv path: %s", KLIB_SRC, __LINE__, devPath);
        return -1;
    }
    LVM_LV_INFO *lv = KESTLVMLVInfoAlloc();
    if (lv == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc lv info", KLIB_SRC, __LINE__);
        return -1;
    }
    // Sizes hold: path and devPath were checked against fields no larger than these.
    snprintf(lv->name, sizeof(lv->name), "%s", slash + 1);
    snprintf(lv->path, sizeof(lv->path), "%s", devPath);
    snprintf(lv->mapperPath, sizeof(lv->mapperPath), "/dev/mapper/%s-%s", vg->name, lv->name);
    snprintf(lv->targetPath, sizeof(lv->targetPath), "%s", path);
    lv->type = type;
    KESTLVMLVInfoListPush(&vg->lvs, lv);
    return 0;
}

// A volume (iscsi false) or an iSCSI LUN element.
int SpaceMapTargetParse(xmlNode *elem, SPACE_INFO *space, bool iscsi)
{
    // The memcpy below copies all 257 bytes, so space->path must be at least this large.
    char path[257] = "";
    char devPath[128] = "";
    bool hasPath = false, hasDevPath = false;
    for (xmlAttr *a = elem->properties; a != nullptr; a = a->next) {
        AttrText v(a);
        bool known = false;
        if (NameIs(a->name, "path"))
            known = hasPath = FieldSet(path, v.view());
        else if (NameIs(a->name, "dev_path"))
            known = hasDevPath = FieldSet(devPath, v.view());
        if (!known) {
            UnknownAttr(__LINE__, a->name);
            return -1;
        }
    }
    if (!hasPath || !hasDevPath) {
        syslog(LOG_ERR, "%s:%d <%s> lacks path or dev_path", KLIB_SRC, __LINE__, NameOf(elem->name));
        return -1;
    }
    const uint32_t own = iscsi ? SPACE_TYPE_ISCSI : SPACE_TYPE_VOLUME;
    // The space is itself this volume or LUN, so just its path is stored. dev_path must be present
    // but is not kept here; space->device comes from the space element's own path attribute.
    if (space->space_type == own) {
        memcpy(space->path, path, sizeof(path));
        return 0;
    }
    if (space->space_type == SPACE_TYPE_POOL)
        return SpaceMapLVAdd(iscsi ? LVM_LV_TYPE_ISCSI : LVM_LV_TYPE_VOLUME, path, devPath, space->vg);
    if (iscsi)
        syslog(LOG_ERR, "%s:%d not iscsitrg tag", KLIB_SRC, __LINE__);
    else
        syslog(LOG_ERR, "%s:%d can not distinguish which space it is referenced: %d", KLIB_SRC, __LINE__,
               space->space_type);
    return -1;
}

int SpaceMapVolumeParse(xmlNode *elem, SPACE_INFO *space) { return SpaceMapTargetParse(elem, space, false); }

int SpaceMapIscsiTrgParse(xmlNode *elem, SPACE_INFO *space) { return SpaceMapTargetParse(elem, space, true); }

// The group's attributes; false (the group is dropped) on an unknown one.
bool LvmAttrsRead(xmlNode *elem, LVM_VG_INFO *vg)
{
    for (xmlAttr *a = elem->properties; a != nullptr; a = a->next) {
        AttrText v(a);
        std::string_view s = v.view();
        bool known = true;
        if (NameIs(a->name, "path")) {
            known = FieldSet(vg->path, s);
            // "/dev/vg1" gives the name "vg1". Another prefix is logged and leaves the name empty,
            // but the group is kept.
            if (known && s.substr(0, 5) == "/dev/") {
                known = FieldSet(vg->name, s.substr(5));
            } else if (known) {
                syslog(LOG_ERR, "%s:%d Bad vg path: %s", KLIB_SRC, __LINE__, v.c_str());
                vg->name[0] = '\0';
            }
        } else if (NameIs(a->name, "designed_pv_counts")) {
            vg->designedPVCount = Decimal<uint32_t>(s);
        } else if (NameIs(a->name, "uuid")) {
            known = FieldSet(vg->uuid, s);
        } else if (NameIs(a->name, "status")) {
            vg->status = s == "normal" ? 1 : 0;
        } else if (NameIs(a->name, "total_size")) {
            vg->totalSize = Decimal<uint64_t>(s);
        } else if (NameIs(a->name, "free_size")) {
            vg->freeSize = Decimal<uint64_t>(s);
        } else if (NameIs(a->name, "pe_size")) {
            vg->extentSize = Decimal<uint64_t>(s);
        } else {
            known = false;
        }
        if (!known) {
            UnknownAttr(__LINE__, a->name);
            return false;
        }
    }
    return true;
}

// Reads the attributes before touching space->vg, so a group with a bad attribute is freed and an
// earlier one stays in place. The raids inside the dropped group are not read either.
void LvmParse(xmlNode *elem, SPACE_INFO *space)
{
    LVM_VG_INFO *vg = KESTLVMVGInfoAlloc();
    if (vg == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return;
    }
    if (!LvmAttrsRead(elem, vg)) {
        KESTLVMVGInfoFree(vg);
        return;
    }
    // A second group element replaces the first.
    KESTLVMVGInfoFree(space->vg);
    space->vg = vg;
    for (xmlNode *c = FirstElement(elem->children); c != nullptr; c = NextElement(c)) {
        if (!NameIs(c->name, "raids"))
            continue;
        for (xmlNode *r = FirstElement(c->children); r != nullptr; r = NextElement(r))
            if (NameIs(r->name, "raid"))
                SpaceMapRaidParse(r, space);
    }
    for (RAID_INFO_LIST *n = space->raids; n != nullptr; n = n->next)
        KLIBCSzListPush(&vg->pvs, n->pInfo->path);
}

void DeviceParse(xmlNode *elem, SPACE_INFO *space)
{
    for (xmlNode *c = FirstElement(elem->children); c != nullptr; c = NextElement(c)) {
        if (NameIs(c->name, "lvm"))
            LvmParse(c, space);
        else if (NameIs(c->name, "raid"))
            SpaceMapRaidParse(c, space);
    }
}

// The plural elements keep the type taken from the space's reference attribute, while the singular
// ones set it themselves. Parse results are not checked, so a rejected entry is logged and its
// neighbours are still read.
void ReferenceParse(xmlNode *elem, SPACE_INFO *space)
{
    for (xmlNode *c = FirstElement(elem->children); c != nullptr; c = NextElement(c)) {
        if (NameIs(c->name, "volumes")) {
            for (xmlNode *v = FirstElement(c->children); v != nullptr; v = NextElement(v))
                if (NameIs(v->name, "volume"))
                    SpaceMapVolumeParse(v, space);
        } else if (NameIs(c->name, "volume")) {
            // Set before the parse, which compares space_type with its own type to decide where
            // the path goes.
            space->space_type = SPACE_TYPE_VOLUME;
            SpaceMapVolumeParse(c, space);
        } else if (NameIs(c->name, "iscsitrgs")) {
            for (xmlNode *t = FirstElement(c->children); t != nullptr; t = NextElement(t))
                if (NameIs(t->name, "iscsitrg"))
                    SpaceMapIscsiTrgParse(t, space);
        } else if (NameIs(c->name, "iscsitrg")) {
            space->space_type = SPACE_TYPE_ISCSI;
            SpaceMapIscsiTrgParse(c, space);
        }
    }
}

// Attributes are taken in document order, and pool_device is copied from device when reference is
// met, so path has to come before reference, as SpaceMapFileWrite puts them.
void SpaceAttrsRead(xmlNode *elem, SPACE_INFO *space)
{
    constexpr std::string_view kSsdCache = "@ssd_cache";
    for (xmlAttr *a = elem->properties; a != nullptr; a = a->next) {
        AttrText v(a);
        std::string_view s = v.view();
        if (NameIs(a->name, "path")) {
            FieldSet(space->device, s);  // too long: ignored, as an unknown attribute
        } else if (NameIs(a->name, "reference")) {
            // The fallback: a reference that fits none of the forms below is taken as an iSCSI
            // LUN.
            uint32_t type = SPACE_TYPE_ISCSI;
            std::string_view path = s;
            if (s.substr(0, 7) == "/volume") {
                type = SPACE_TYPE_VOLUME;
            } else if (s == "@storage_pool") {
                type = SPACE_TYPE_POOL;
            } else if (s == "@unused") {
                type = SPACE_TYPE_UNUSED;
            } else if (s.substr(0, kSsdCache.size()) == kSsdCache) {
                // The name follows "@ssd_cache" and one separator; alone, no name.
                type = SPACE_TYPE_SSD_CACHE;
                // The prefix has 10 characters, so "@ssd_cache_x1" is cut at 11 and gives "x1".
                // The size test is needed because substr throws when it starts past the end, as 11
                // would for the bare prefix.
                path = s.size() > kSsdCache.size() ? s.substr(kSsdCache.size() + 1) : std::string_view();
            }
            if (!FieldSet(space->path, path))
                continue;
            space->space_type = type;
            memcpy(space->pool_device, space->device, sizeof(space->pool_device));
        }
    }
}

// Set by the parse when the document declares a DOCTYPE. The reset inside
// the read clears the context's own private pointer, so it lives here.
thread_local bool tDoctypeSeen = false;

// Stands in for libxml2's own internalSubset handler, so no subset is built in the tree; ctx is
// the parser context itself.
void RefuseDoctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
    tDoctypeSeen = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// The writer never writes a DOCTYPE, and without one no entity can expand in
// an attribute: the parse stops at it, before any declaration is read.
xmlDocPtr MapDocRead(int fd, const char *szFile)
{
    static const bool inited = (xmlInitParser(), true);  // once: the clean-up is process-wide
    (void)inited;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr)
        return nullptr;
    // Both lines must precede the read: the hook has to be there when parsing starts, and a flag
    // left true by an earlier refusal on this thread would reject a good document.
    ctxt->sax->internalSubset = RefuseDoctype;
    tDoctypeSeen = false;
    xmlDocPtr doc = xmlCtxtReadFd(ctxt, fd, szFile, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Getting a tree back does not prove a full parse, so it is kept only if no DOCTYPE was met,
    // the text was well formed and no internal subset exists.
    if (doc != nullptr && (tDoctypeSeen || !ctxt->wellFormed || doc->intSubset != nullptr)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

// The map as a regular file of root (or the caller) that nobody else may write.
int MapFileOpen(const char *szFile)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    // O_NONBLOCK keeps it from waiting on a FIFO, which the type test below then rejects.
    int fd = open(szFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Asked of the open descriptor, so the answer concerns the same file that is read. Mode 0644
    // passes, 0664 fails on the group write bit.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != getuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // namespace

// Returns the number of spaces, 0 when the file does not exist, or -1 on failure. The caller's
// list pointer is cleared before anything else and filled only at the end, so it stays null on a
// failed call.
int KESTSpaceMapFileParse(const char *szFile, SPACE_INFO **ppList)
{
    if (ppList != nullptr)
        *ppList = nullptr;
    if (szFile == nullptr || ppList == nullptr || strstr(szFile, ".xml") == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = MapFileOpen(szFile);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        syslog(LOG_ERR, "%s:%d Failed to parse %s\n", KLIB_SRC, __LINE__, szFile);
        KLIB_ERR(errno == EACCES || errno == ELOOP ? ERR_ACCESS_DENIED : ERR_OPEN_FAILED);
        return -1;
    }
    xmlDocPtr doc = MapDocRead(fd, szFile);
    close(fd);
    if (doc == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to parse %s\n", KLIB_SRC, __LINE__, szFile);
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get root node from %s\n", KLIB_SRC, __LINE__, szFile);
        KLIB_ERR(ERR_BAD_FORMAT);
        xmlFreeDoc(doc);
        return -1;
    }
    if (root->type != XML_ELEMENT_NODE || !NameIs(root->name, "spaces")) {
        syslog(LOG_ERR, "%s:%d Bad root tag name %s\n", KLIB_SRC, __LINE__, NameOf(root->name));
        KLIB_ERR(ERR_BAD_FORMAT);
        xmlFreeDoc(doc);
        return -1;
    }
    SPACE_INFO *pChain = nullptr;
    // The slot for the next space: pChain at first, then the next field of the last one added. A
    // failed push does not move it, so the following space is tried at the same place.
    SPACE_INFO **ppTail = &pChain;
    int count = 0;
    for (xmlNode *elem = FirstElement(root->children); elem != nullptr; elem = NextElement(elem)) {
        if (!NameIs(elem->name, "space"))
            continue;
        SPACE_INFO *space = KESTSpaceInfoAlloc();
        if (space == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc for space name='%s'", KLIB_SRC, __LINE__, NameOf(elem->name));
            continue;
        }
        // Comes first because ReferenceParse depends on the space_type set here.
        SpaceAttrsRead(elem, space);
        for (xmlNode *c = FirstElement(elem->children); c != nullptr; c = NextElement(c)) {
            if (NameIs(c->name, "device"))
                DeviceParse(c, space);
            else if (NameIs(c->name, "reference"))
                ReferenceParse(c, space);
        }
        // Appended at the tail kept here: the chain is walked once, not per space.
        if (KESTSpaceInfoPush(ppTail, space) != 0) {
            KESTSpaceInfoListFree(space);
            continue;
        }
        ppTail = &space->next;
        ++count;
    }
    xmlFreeDoc(doc);
    *ppList = pChain;
    return count;
}
