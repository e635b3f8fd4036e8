// Storage space enumeration against its floor, a plain libxml2 parse and walk
// of the same map file. Runs inside the test sandbox (it reads /tmp/space,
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
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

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

}  // namespace

BENCHMARK_CAPTURE(BM_SpaceInfoEnum, Plain, false)->RangeMultiplier(4)->Range(16, 256)->Complexity(benchmark::oN);
BENCHMARK(BM_XmlParseWalkFloor)->RangeMultiplier(4)->Range(16, 256)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_SpaceInfoEnum, MdSim, true)->RangeMultiplier(4)->Range(16, 256)->Complexity(benchmark::oN);

int main(int argc, char **argv)
{
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog()) return 1;
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
