/*
 * Checks the lists of text and vision models on offer and how they are matched against the files
 * in the models folder. The first two tests build the lists from made-up hub settings, which shows
 * the parts of an address that come from the settings and those that are fixed. The last test puts
 * small files into the folder of a scoped environment and reads the rows back. A model is found
 * there by its file names, so files of a single byte are enough to count as present.
 */
#include "models/model_catalogue.h"

#include "support/scoped_environment.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zev::test {
namespace {

// Compares the list with a table row by row, so the order of the models matters as well as their
// values.
TEST(ModelCatalogueTest, TextModelsInOrderWithTheirFilesSizesAndAddresses)
{
    ModelHubSettings hub;
    // This mirror ends in a slash and the one in the vision test does not; the addresses must have
    // a single slash after the host in both cases.
    hub.mirror = QStringLiteral("https://mirror.example/");
    // The owner from the settings appears in the two Llama repositories, while the Qwen
    // repositories keep their fixed owner.
    hub.llama_owner = QStringLiteral("someone");
    struct Expected {
        const char* id;
        const char* repository;
        const char* file;
        int size_mb;
        int memory_mb;
        bool recommended;
    };
    const Expected expected[] = {
        { "qwen2.5-1.5b", "Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf", 1100, 2048, true },
        { "qwen2.5-3b", "Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf", 2100, 4096, false },
        { "qwen2.5-7b", "Qwen/Qwen2.5-7B-Instruct-GGUF", "qwen2.5-7b-instruct-q4_k_m.gguf", 4700, 8192, false },
        { "qwen3-8b", "Qwen/Qwen3-8B-GGUF", "Qwen3-8B-Q4_K_M.gguf", 5000, 8192, false },
        { "llama3.2-1b", "someone/Llama-3.2-1B-Instruct-GGUF", "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 800, 1536, false },
        { "llama3.2-3b", "someone/Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2000, 3072, false },
    };
    const std::vector<TextModelEntry> models = AVAILABLE_MODELS(hub);
    // Has to stop the test on a mismatch, because the loop below uses the index of one list to
    // read the other.
    ASSERT_EQ(models.size(), std::size(expected));
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(models[i].id, QString::fromUtf8(expected[i].id));
        EXPECT_EQ(models[i].filename, QString::fromUtf8(expected[i].file));
        EXPECT_EQ(models[i].url, QStringLiteral("https://mirror.example/") + QString::fromUtf8(expected[i].repository)
                                     + QStringLiteral("/resolve/main/") + QString::fromUtf8(expected[i].file));
        EXPECT_EQ(models[i].size_mb, expected[i].size_mb);
        EXPECT_EQ(models[i].memory_required_mb, expected[i].memory_mb);
        EXPECT_EQ(models[i].context_length, 4096);
        EXPECT_EQ(models[i].recommended, expected[i].recommended);
    }
    EXPECT_EQ(models[0].name, QStringLiteral("Qwen2.5-1.5B-Instruct (推荐)"));
    EXPECT_EQ(models[0].description, QStringLiteral("通义千问2.5 1.5B参数版，体积小速度快，适合文件分类"));
}

// Several remote files have general names such as ggml-model-Q4_K_M.gguf. The entry therefore
// carries a separate local name with the model in it, so that files of different models can lie in
// one folder.
TEST(ModelCatalogueTest, VisionModelsNameRemoteFilesInAddressesAndLocalFilesApart)
{
    ModelHubSettings hub;
    hub.mirror = QStringLiteral("http://m");
    hub.llava_owner = QStringLiteral("lo");
    hub.moondream_owner = QStringLiteral("mo");
    const std::vector<VisionModelEntry> models = AVAILABLE_VISION_MODELS(hub);
    ASSERT_EQ(models.size(), 3u);

    EXPECT_EQ(models[0].id, QStringLiteral("minicpm-v-2.6"));
    EXPECT_EQ(models[0].model_url, QStringLiteral("http://m/openbmb/MiniCPM-V-2_6-gguf/resolve/main/ggml-model-Q4_K_M.gguf"));
    EXPECT_EQ(models[0].mmproj_url, QStringLiteral("http://m/openbmb/MiniCPM-V-2_6-gguf/resolve/main/mmproj-model-f16.gguf"));
    EXPECT_EQ(models[0].model_filename, QStringLiteral("minicpm-v-2.6-Q4_K_M.gguf"));
    EXPECT_EQ(models[0].mmproj_filename, QStringLiteral("minicpm-v-2.6-mmproj-f16.gguf"));
    EXPECT_EQ(models[0].chat_handler_type, QStringLiteral("minicpmv26"));
    EXPECT_TRUE(models[0].recommended);

    EXPECT_EQ(models[1].id, QStringLiteral("llava-v1.5-7b"));
    // The owner "lo" from the settings becomes the first part of the repository path, followed by
    // the fixed repository name.
    EXPECT_EQ(models[1].model_url, QStringLiteral("http://m/lo/ggml_llava-v1.5-7b/resolve/main/ggml-model-q4_k.gguf"));
    EXPECT_EQ(models[1].mmproj_filename, QStringLiteral("llava-v1.5-7b-mmproj-f16.gguf"));
    EXPECT_EQ(models[1].chat_handler_type, QStringLiteral("llava15"));
    EXPECT_FALSE(models[1].recommended);

    EXPECT_EQ(models[2].id, QStringLiteral("moondream2"));
    EXPECT_EQ(models[2].mmproj_url, QStringLiteral("http://m/mo/moondream2-gguf/resolve/main/moondream2-mmproj-f16.gguf"));
    EXPECT_EQ(models[2].model_filename, QStringLiteral("moondream2-text-model-f16.gguf"));
    EXPECT_EQ(models[2].size_mb, 1700);
    EXPECT_EQ(models[2].memory_required_mb, 3072);
    EXPECT_EQ(models[2].context_length, 2048);
    EXPECT_EQ(models[2].chat_handler_type, QStringLiteral("moondream2"));
}

TEST(ModelCatalogueTest, ListsTellWhichFilesAreInTheModelsFolder)
{
    ScopedTestEnvironment env;
    // Asking for the folder also creates it, which the files written below depend on.
    const QString folder = model_dir();
    EXPECT_EQ(folder, QDir(env.home()).filePath(QStringLiteral(".zevorurud/models")));
    EXPECT_TRUE(QDir(folder).exists());

    // 512 * 1024 bytes is half a megabyte, far from the size in the catalogue, so the size checked
    // further down must come from the file itself.
    writeFile(folder + QStringLiteral("/qwen2.5-3b-instruct-q4_k_m.gguf"), QByteArray(512 * 1024, 'x'));
    writeFile(folder + QStringLiteral("/Qwen3-8B-Q4_K_M.gguf.downloading"), "partial");
    // This model gets no projector file, while moondream2 below gets both of its files.
    writeFile(folder + QStringLiteral("/minicpm-v-2.6-Q4_K_M.gguf"), "m");
    writeFile(folder + QStringLiteral("/moondream2-text-model-f16.gguf"), "m");
    writeFile(folder + QStringLiteral("/moondream2-mmproj-f16.gguf"), "p");

    const std::vector<TextModelRow> rows = get_available_models();
    ASSERT_EQ(rows.size(), 6u);
    for (const TextModelRow& row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        const bool expected = row.id == QLatin1String("qwen2.5-3b"); // a partial file is no download
        EXPECT_EQ(row.downloaded, expected);
        EXPECT_EQ(row.path.has_value(), expected);
    }
    // Index 1 is qwen2.5-3b, the second entry of the catalogue, whose file was written above.
    EXPECT_EQ(*rows[1].path, folder + QStringLiteral("/qwen2.5-3b-instruct-q4_k_m.gguf"));
    EXPECT_EQ(rows[1].memory_required_mb, 4096);

    const std::vector<DownloadedModel> downloaded = get_downloaded_models();
    // Only text models are listed here: moondream2 has both of its files in the same folder and
    // still does not appear.
    ASSERT_EQ(downloaded.size(), 1u);
    EXPECT_EQ(downloaded[0].id, QStringLiteral("qwen2.5-3b"));
    EXPECT_DOUBLE_EQ(downloaded[0].size_mb, 0.5);

    const std::vector<VisionModelRow> vision = get_available_vision_models();
    ASSERT_EQ(vision.size(), 3u);
    EXPECT_FALSE(vision[0].downloaded); // the projector is missing
    // Each of the two paths is filled in on its own, so a half-present model still shows the file
    // it has, while downloaded needs both.
    EXPECT_TRUE(vision[0].model_path.has_value());
    EXPECT_FALSE(vision[0].mmproj_path.has_value());
    EXPECT_FALSE(vision[1].downloaded);
    EXPECT_FALSE(vision[1].model_path.has_value());
    EXPECT_TRUE(vision[2].downloaded);
    EXPECT_EQ(*vision[2].mmproj_path, folder + QStringLiteral("/moondream2-mmproj-f16.gguf"));
}

} // namespace
} // namespace zev::test
