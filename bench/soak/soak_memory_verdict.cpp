// The memory verdict of one soak node (see MemoryVerdict.h), for run_soak.sh.
//
//   soak_memory_verdict FIGURES NODE WARMUP_S DRAINED_HEAP_KB LIMIT_KB rss|heap
//
// FIGURES holds a line per sample: elapsed seconds, then the resident and the
// heap kB of node 1, node 2, ... in turn; lines that do not start with a
// number are skipped. The last argument names the figure the plateau judges.
// Prints one line "growth_kb=G heap_return_kb=R verdict=ok" (or
// "verdict=failed: why") and exits 0 when the node passes, 1 when it does
// not, 2 for a wrong command line.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryVerdict.h"

namespace {

bool parseLong(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    long node = 0;
    long warmup = 0;
    long drainedHeap = 0;
    long limit = 0;
    const std::string judged = argc == 7 ? argv[6] : "";
    if (argc != 7 || !parseLong(argv[2], node) || node < 1 || !parseLong(argv[3], warmup) ||
        !parseLong(argv[4], drainedHeap) || !parseLong(argv[5], limit) || (judged != "rss" && judged != "heap")) {
        std::fprintf(stderr, "usage: %s FIGURES NODE WARMUP_S DRAINED_HEAP_KB LIMIT_KB rss|heap\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "soak_memory_verdict: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<soak::MemoryFigures> figures;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        soak::MemoryFigures figure{};
        if (!(fields >> figure.elapsedSeconds)) {
            continue;
        }
        long value = 0;
        for (long column = 0; column < 2 * node && fields >> value; ++column) {
            if (column == 2 * node - 2) {
                figure.residentKb = value;
            } else if (column == 2 * node - 1) {
                figure.heapKb = value;
                figures.push_back(figure);
            }
        }
    }
    const soak::MemoryJudgement judgement = soak::judgeMemory(figures, warmup, drainedHeap, limit, judged == "heap");
    std::printf("growth_kb=%ld heap_return_kb=%ld verdict=%s%s\n", judgement.growthKb, judgement.heapReturnKb,
                judgement.failure.empty() ? "ok" : "failed: ", judgement.failure.c_str());
    return judgement.failure.empty() ? 0 : 1;
}
