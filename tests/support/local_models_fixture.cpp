/*
 * Builds a text and a vision model whose settings paths both point into the test environment's
 * home folder.
 */
#include "support/local_models_fixture.h"

#include "support/scoped_environment.h"

namespace zev::test {

LocalModelsInHome::LocalModelsInHome(const ScopedTestEnvironment& env)
{
    LocalModelServices textServices;
    textServices.config_path = env.path(QStringLiteral("home/.zevorurud/local_model_config.json"));
    text = std::make_unique<LocalModel>(textServices);
    LocalVisionModelServices visionServices;
    visionServices.config_path = env.path(QStringLiteral("home/.zevorurud/vision_model_config.json"));
    // A fixed zero keeps the proposal independent of the machine's graphics hardware.
    visionServices.recommended_gpu_layers = [] { return 0; };
    vision = std::make_unique<LocalVisionModel>(visionServices);
}

} // namespace zev::test
