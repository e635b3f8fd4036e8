// Storage space enumeration against its floors: a plain libxml2 parse and
// walk of the same map file, and a floor that also makes each space's device
// queries and sends as many log datagrams as the enumeration does. Runs inside the test sandbox (it reads /tmp/space,
// /tmp/vspace_layer.*, /dev/md* and /sys). Maps of N spaces in the writer's
// format: volumes on their own md array, every eighth space a pool with two
// volumes and a LUN, and a SNAPSHOT_ORG layer line per volume. The arrays
// are not running (each array query ends at its open), unless the "MdSim"
// series serves them all through the md simulation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "bench_sandbox.h"
#include "harness_internal.h"
#include "kest/space.h"
#include "kest/vspace.h"

namespace {

void Write(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    chmod(path.c_str(), 0644);
}

std::string Raid(int md, int tabs)
{
    std::string t(size_t(tabs), '\t');
    return t + "<raid path=\"/dev/md" + std::to_string(md) + "\" uuid=\"u" + std::to_string(md) +
           "\" level=\"raid1\" version=\"1.2\">\n" + t + "</raid>\n";
}

// The map and the layer file of n spaces; md arrays numbered from 2.
void Scenario(int n, bool mdSim)
{
    mkdir("/tmp/space", 0755);
    std::string map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n", layers;
    for (int i = 0; i < n; ++i) {
        int md = i + 2;
        if (i % 8 == 7) {
            std::string vg = "/dev/vg" + std::to_string(i);
            map += "\t<space path=\"" + vg + "\" reference=\"@storage_pool\" >\n\t\t<device>\n\t\t\t<lvm path=\"" + vg +
                   "\" uuid=\"vg" + std::to_string(i) +
                   "\" designed_pv_counts=\"1\" status=\"normal\" total_size=\"1073741824\" free_size=\"0\" "
                   "pe_size=\"4194304\">\n\t\t\t\t<raids>\n" + Raid(md, 5) +
                   "\t\t\t\t</raids>\n\t\t\t</lvm>\n\t\t</device>\n\t\t<reference>\n\t\t\t<volumes>\n";
            for (int v = 1; v <= 2; ++v)
                map += "\t\t\t\t<volume path=\"/volume" + std::to_string(1000 * i + v) + "\" dev_path=\"" + vg +
                       "/volume_" + std::to_string(v) + "\">\n\t\t\t\t</volume>\n";
            map += "\t\t\t</volumes>\n\t\t\t<iscsitrgs>\n\t\t\t\t<iscsitrg path=\"LUN-" + std::to_string(i) +
                   "\" dev_path=\"" + vg + "/iscsi_1\">\n\t\t\t\t</iscsitrg>\n\t\t\t</iscsitrgs>\n\t\t</reference>\n\t</space>\n";
        } else {
            std::string dev = "/dev/md" + std::to_string(md), vol = "/volume" + std::to_string(i + 1);
            map += "\t<space path=\"" + dev + "\" reference=\"" + vol + "\" >\n\t\t<device>\n" + Raid(md, 3) +
                   "\t\t</device>\n\t\t<reference>\n\t\t\t<volume path=\"" + vol + "\" dev_path=\"" + dev +
                   "\">\n\t\t\t</volume>\n\t\t</reference>\n\t</space>\n";
            layers += "u" + std::to_string(md) + "=\"SPACE:" + dev + ",SNAPSHOT_ORG:/dev/mapper/md" +
                      std::to_string(md) + "-origin,REFERENCE:" + vol + "\"\n";
        }
        std::string node = "/dev/md" + std::to_string(md);
        unlink(node.c_str());
        unlink((node + ".mdsim").c_str());
        if (mdSim) {
            Write(node, "");
            truncate(node.c_str(), 1 << 20);
            Write(node + ".mdsim", "level=raid1\nraid_disks=2\n");
        }
    }
    map += "</spaces>\n";
    Write(SPACE_MAP_FILE, map);
    Write(VSPACE_LAYER_STATUS_FILE, layers);
}

void BM_SpaceInfoEnum(benchmark::State &state, bool mdSim)
{
    Scenario(int(state.range(0)), mdSim);
    SPACE_FILTER all{};
    for (auto _ : state) {
        SPACE_INFO *list = nullptr;
        int n = KESTSpaceInfoEnum(&all, &list);
        if (n <= 0) state.SkipWithError("enumeration failed");
        benchmark::DoNotOptimize(list);
        KESTSpaceInfoListFree(list);
    }
    state.SetComplexityN(state.range(0));
}

void Walk(xmlNode *node, size_t *count)
{
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr *a = node->properties; a != nullptr; a = a->next) {
            xmlChar *v = xmlNodeListGetString(node->doc, a->children, 1);
            *count += v != nullptr;
            xmlFree(v);
        }
        Walk(node->children, count);
    }
}

// The floor: the reader's parse of the same file, a walk of every element
// and attribute, and the free.
void BM_XmlParseWalkFloor(benchmark::State &state)
{
    Scenario(int(state.range(0)), false);
    for (auto _ : state) {
        int fd = open(SPACE_MAP_FILE, O_RDONLY | O_CLOEXEC);
        xmlDocPtr doc = xmlReadFd(fd, SPACE_MAP_FILE, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        close(fd);
        size_t count = 0;
        Walk(xmlDocGetRootElement(doc), &count);
        benchmark::DoNotOptimize(count);
        xmlFreeDoc(doc);
    }
    state.SetComplexityN(state.range(0));
}

// One space of the map as the floor keeps it.
struct RawSpace {
    std::string path, raid;
    std::vector<std::string> lvs; // a pool's volumes and LUNs
    int64_t size = -1;
    int level = 0;
};

std::string Attr(xmlNode *n, const char *name)
{
    xmlChar *v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return s;
}

void Collect(xmlNode *node, RawSpace *sp)
{
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        const char *name = reinterpret_cast<const char *>(node->name);
        if (strcmp(name, "raid") == 0) sp->raid = Attr(node, "path");
        else if (strcmp(name, "volume") == 0 || strcmp(name, "iscsitrg") == 0) {
            std::string dev = Attr(node, "dev_path");
            if (dev.compare(0, 7, "/dev/vg") == 0) // a pool's: its mapper node
                sp->lvs.push_back("/dev/mapper/" + dev.substr(5, dev.find('/', 5) - 5) + "-" +
                                  dev.substr(dev.rfind('/') + 1));
        }
        Collect(node->children, sp);
    }
}

// The size query: the simulation's fault file looked at, the node opened and
// its size taken.
int64_t SizeQuery(const std::string &dev)
{
    int faults = open("/run/kestplat/blockdev_faults", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (faults >= 0) close(faults);
    int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    int64_t size = fd >= 0 && fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
    if (fd >= 0) close(fd);
    return size;
}

// The array query: the node's status, the simulation's description read and
// its level found, the node opened; an array that cannot be opened is logged.
int RaidQuery(const std::string &md)
{
    struct stat st;
    int level = -1;
    if (stat(md.c_str(), &st) == 0) {
        int fd = open((md + ".mdsim").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buf[4096];
        ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
        if (fd >= 0) close(fd);
        if (n > 0) {
            buf[n] = '\0';
            const char *l = strstr(buf, "level=raid");
            level = l ? atoi(l + 10) : -1;
        }
    }
    int fd = open(md.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to open %s, errno=%m", "raid_info_get", __LINE__, md.c_str());
        return -1;
    }
    fstat(fd, &st);
    close(fd);
    return level;
}

// What every space entry logs: its disks' container, and its disk list.
void SpaceLines()
{
    syslog(LOG_DEBUG, "%s:%d Impossible!! internal/ebox disk Count are both 0", "space_disk_list_container_type",
           __LINE__);
    syslog(LOG_DEBUG, "%s:%d Failed to alloc disk list", "space_info_enum", __LINE__);
}

// Floor: the map read and parsed with libxml2, each space's array, volume
// and LUN paths taken from its elements; each space's array query and size
// query made against the simulation (a pool's: its array and each of its
// volumes and LUNs), the same log datagrams sent; the spaces kept in a list.
void BM_ParseQueryLogFloor(benchmark::State &state, bool mdSim)
{
    Scenario(int(state.range(0)), mdSim);
    for (auto _ : state) {
        int fd = open(SPACE_MAP_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        xmlDocPtr doc = xmlReadFd(fd, SPACE_MAP_FILE, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        close(fd);
        std::vector<RawSpace> spaces;
        xmlNode *root = xmlDocGetRootElement(doc);
        for (xmlNode *n = root ? root->children : nullptr; n != nullptr; n = n->next) {
            if (n->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char *>(n->name), "space") != 0)
                continue;
            RawSpace sp;
            sp.path = Attr(n, "path");
            Collect(n->children, &sp);
            sp.level = RaidQuery(sp.raid);
            if (sp.lvs.empty()) {
                sp.size = SizeQuery(sp.path);
                SpaceLines();
            } else {
                for (const std::string &lv : sp.lvs) sp.size += SizeQuery(lv);
                for (size_t i = 0; i <= sp.lvs.size(); ++i) SpaceLines();
            }
            spaces.push_back(std::move(sp));
        }
        xmlFreeDoc(doc);
        if (spaces.size() != size_t(state.range(0))) {
            state.SkipWithError("floor enumeration failed");
            break;
        }
        benchmark::DoNotOptimize(spaces.data());
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_ParseQueryLogFloor, Plain, false)->RangeMultiplier(4)->Range(16, 256);
BENCHMARK_CAPTURE(BM_ParseQueryLogFloor, MdSim, true)->RangeMultiplier(4)->Range(16, 256);
BENCHMARK_CAPTURE(BM_SpaceInfoEnum, Plain, false)->RangeMultiplier(4)->Range(16, 256)->Complexity(benchmark::oN);
BENCHMARK(BM_XmlParseWalkFloor)->RangeMultiplier(4)->Range(16, 256)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_SpaceInfoEnum, MdSim, true)->RangeMultiplier(4)->Range(16, 256)->Complexity(benchmark::oN);

int main(int argc, char **argv)
{
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog()) return 1;
    xmlInitParser();
    benchsandbox::KeepHeap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
