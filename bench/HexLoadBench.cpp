// Loading a maximal HEX file (7168 data bytes, pages 0..111) with BuildRAM.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flasher/Torvi.h"

namespace {

// Writes a temporary file of 448 data records and an end record, then times repeated BuildRAM
// calls on it through one flasher object. Making and deleting the file stay outside the timed
// loop, while the loader's reading of it is inside. The results are checked after the loop, so a
// failed load shows as an error.
constexpr unsigned DATA_BYTES = 7168;
constexpr unsigned RECORD_BYTES = 16;

// A flasher whose callbacks do nothing, so that only the loader is timed.
class CQuietTorvi : public CTorvi {
public:
    void TimeWait(unsigned int milliseconds) override { (void)milliseconds; }
};

// Deterministic data: the same bytes on every run.
unsigned char DataByte(unsigned address)
{
    return (unsigned char)((address * 7u + 3u) & 0xFF);
}

void WriteRecord(FILE* file, unsigned address)
{
    unsigned sum = RECORD_BYTES + (address >> 8) + (address & 0xFF);
    fprintf(file, ":%02X%04X00", RECORD_BYTES, address);
    for (unsigned i = 0; i < RECORD_BYTES; ++i) {
        unsigned char byte = DataByte(address + i);
        sum += byte;
        fprintf(file, "%02X", byte);
    }
    // Two's complement of the sum's low byte, so that the whole record adds up to 0 modulo 256. A
    // sum of 496 gives 256 - 240 = 16, written 10; a sum of 512 gives 256, which the outer modulo
    // turns into 00.
    fprintf(file, "%02X\r\n", (256 - sum % 256) % 256);
}

bool WriteMaximalHex(const char* path)
{
    FILE* file = fopen(path, "w");
    if (!file)
        return false;
    for (unsigned address = 0; address < DATA_BYTES; address += RECORD_BYTES)
        WriteRecord(file, address);
    fputs(":00000001FF\r\n", file);
    // Buffered output may fail only when it is flushed here, so the close decides success.
    return fclose(file) == 0;
}

// A private file name under the temporary directory.
bool MakeHexPath(char* path, size_t size)
{
    const char* dir = getenv("TMPDIR");
    snprintf(path, size, "%s/torvi-bench-XXXXXX", dir && *dir ? dir : "/tmp");
    // Replaces the X's in path and creates the file, which is later reopened by name.
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

void BM_BuildRAM_MaximalHex(benchmark::State& state)
{
    char path[PATH_SIZE];
    if (!MakeHexPath(path, sizeof path) || !WriteMaximalHex(path)) {
        state.SkipWithError("cannot write the HEX file");
        return;
    }
    CQuietTorvi torvi;
    snprintf(torvi.m_HexFile, sizeof torvi.m_HexFile, "%s", path);
    bool loaded = true;
    for (auto _ : state) {
        // BuildRAM stands first so that it still runs after a failed pass.
        loaded = torvi.BuildRAM() && loaded;
        benchmark::DoNotOptimize(torvi.m_RAM);
    }
    unlink(path);
    if (!loaded || torvi.m_StartPage != 0 || torvi.m_EndPage != DATA_BYTES / PAGE_SIZE - 1)
        state.SkipWithError("the HEX file did not load as pages 0..111");
    state.SetBytesProcessed(int64_t(state.iterations()) * DATA_BYTES);
}

}  // namespace

BENCHMARK(BM_BuildRAM_MaximalHex)->Unit(benchmark::kMicrosecond);
