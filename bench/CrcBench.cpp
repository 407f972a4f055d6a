// The CRC of one 67-byte page frame: index byte and 64 data bytes through
// CTorvi::CRC16.
#include <benchmark/benchmark.h>

#include "flasher/Torvi.h"

namespace {

// Each timed pass feeds the same 65 bytes to CRC16 one at a time, handing each result back as the
// next running value.
constexpr unsigned CRC_COVERED = 1 + PAGE_SIZE;

class CQuietTorvi : public CTorvi {
public:
    void TimeWait(unsigned int milliseconds) override { (void)milliseconds; }
};

void BM_FrameCrc(benchmark::State& state)
{
    CQuietTorvi torvi;
    unsigned char frame[CRC_COVERED];
    for (unsigned i = 0; i < CRC_COVERED; ++i)
        frame[i] = (unsigned char)(i * 13u + 1u);
    for (auto _ : state) {
        // Makes the compiler assume the bytes may have changed, so it cannot compute the checksum
        // once and reuse it.
        benchmark::DoNotOptimize(frame);
        unsigned crc = 0;
        for (unsigned i = 0; i < CRC_COVERED; ++i)
            crc = torvi.CRC16(crc, frame[i]);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * CRC_COVERED);
}

}  // namespace

BENCHMARK(BM_FrameCrc);
