// The run store's cost per device, as the station pays it before and after
// each flash: its record made and committed, its number taken and
// committed with the record once the board has answered, and the record
// completed. Prints key=value lines for bench/run.sh.
//
// usage: torvi-store-bench STORE COUNT
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/RunStore.h"

namespace {

// Times devices one after another against a single open store and reports statistics of the
// samples in milliseconds. The store is opened and its series selected once before the loop, so
// neither counts towards a sample. Begin must come before End, because it supplies the key that
// End completes. The first failure ends the program with status 1 and prints no figures. The
// monotonic clock keeps changes of the system time out of the results.
double NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// One device's share: Begin, its number, then End.
bool OneDevice(CRunStore& store, unsigned index)
{
    std::string device = "/dev/ttyUSB" + std::to_string(index);
    CRunStart start;
    start.host = "bench";
    start.device = device.c_str();
    start.hexPath = "/srv/firmware.hex";
    start.hexSha256 = "01c55f835620555d8e9cbfbcad2571ed2f45fba4f50fb63234e7470a09dbca60";
    start.started = "2026-12-26T00:00:00.000Z";
    start.station = "bench";
    long long key = -1;
    unsigned long long number = 0;
    if (!store.Begin(start, key))
        return false;
    StoreAnswer answer = store.Number(
        key, [](unsigned long long, char* digest) { memset(digest, 'a', 64), digest[64] = 0; },
        number);
    if (answer != StoreAnswer::Done)
        return false;
    CRunEnd end;
    end.outcome = "flashed";
    end.code = "flashed";
    end.ended = "2026-12-26T00:00:40.000Z";
    end.tries = 113;
    end.pages = 113;
    return store.End(key, end);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: torvi-store-bench STORE COUNT\n");
        return 2;
    }
    unsigned count = unsigned(strtoul(argv[2], nullptr, 10));
    char why[1024] = {};
    std::unique_ptr<CRunStore> store = OpenStore(argv[1], why, sizeof why);
    if (!store) {
        fprintf(stderr, "torvi-store-bench: the store cannot be used: %s\n", why);
        return 1;
    }
    CSeriesRequest series;
    series.name = "bench";
    series.hasFirst = true;
    series.first = 1;
    series.format = "u32le";
    if (!store->UseSeries(series)) {
        fprintf(stderr, "torvi-store-bench: %s\n", store->Why());
        return 1;
    }
    std::vector<double> costs;
    for (unsigned i = 0; i < count; ++i) {
        double started = NowMs();
        if (!OneDevice(*store, i)) {
            fprintf(stderr, "torvi-store-bench: %s\n", store->Why());
            return 1;
        }
        costs.push_back(NowMs() - started);
    }
    std::sort(costs.begin(), costs.end());
    double sum = 0;
    for (double cost : costs)
        sum += cost;
    printf("devices=%u\nmean_ms=%.3f\nmedian_ms=%.3f\nmax_ms=%.3f\n", count, sum / count,
           costs[costs.size() / 2], costs.back());
    return 0;
}
