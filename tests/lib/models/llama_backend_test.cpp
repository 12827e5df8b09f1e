// The built-in model runtime is linked into the engine library and its CPU backend loads.
#include <gtest/gtest.h>
#include <llama.h>
#include <mtmd.h>

TEST(LlamaRuntime, BackendInitialisesThroughTheLinkedLibrary)
{
    llama_backend_init();
    EXPECT_GT(ggml_backend_dev_count(), 0u);
    EXPECT_NE(llama_print_system_info(), nullptr);
    EXPECT_NE(mtmd_default_marker(), nullptr);
    llama_backend_free();
}
