// The winmm contract on the kernel's sequencer, with sequencer clients of
// this process as the test clients.
#include <gtest/gtest.h>

#include "seq_client.h"
#include "winmm_contract.h"

namespace {

using namespace std::chrono_literals;

TEST(WinmmOverAlsa, EveryCallGivesTheDocumentedCodeAndState)
{
    testalsa::SteadySource source("src", "out", 2ms);
    testalsa::SeqClient monitor("mon");
    ASSERT_TRUE(source.Ok());
    ASSERT_TRUE(monitor.Ok());
    ASSERT_GE(monitor.AddPort("in", testalsa::kWritable), 0);

    contract::ExpectEveryCallGivesTheDocumentedCodeAndState();
}

}  // namespace
