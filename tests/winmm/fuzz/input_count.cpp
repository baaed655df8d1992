// Counts what a libFuzzer run fed the decoder's target, and prints it when
// the run ends, so that `make fuzz` can say (and check) how many bytes it
// covered. The target is compiled under another name and called from here.
#include <cstdint>
#include <cstdio>

extern "C" int RouterInputFuzzTarget(const std::uint8_t* data, std::size_t size);

namespace {

struct InputCount {
    std::uint64_t inputs = 0;
    std::uint64_t bytes = 0;

    ~InputCount() { std::printf("input-count: %llu inputs, %llu bytes\n", (unsigned long long)inputs, (unsigned long long)bytes); }
};

InputCount g_count;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ++g_count.inputs;
    g_count.bytes += size;
    return RouterInputFuzzTarget(data, size);
}
