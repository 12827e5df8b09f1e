#include "models/api_error_parser.h"

#include <gtest/gtest.h>

using namespace zev;

namespace {

struct ParseCase {
    const char* label;
    const char* text;
    const char* expected;
};

} // namespace

TEST(ParseApiError, ReadsTheMessageOfAnErrorMappingOrFallsBack)
{
    const ParseCase cases[] = {
        {"python literal", "Error code: 401 - {'error': {'message': 'Invalid API key', 'type': 'auth', 'param': None, "
                           "'code': 401, 'retry': False, 'ok': True}}",
            "Invalid API key"},
        {"python literal with escaped quote", R"(Error code: 400 - {'error': {'message': 'model \'x\' missing'}})",
            "model 'x' missing"},
        {"python literal with a list and float", "{'error': {'message': '超出配额', 'codes': [1, 2.5, -3]}}", "超出配额"},
        {"json", R"(HTTP 404: {"error": {"message": "model not found", "code": null}})", "model not found"},
        {"json after replacing quotes", R"({'error': {'message': 'bad', "code": true}})", "bad"},
        {"first braced line wins", "Traceback\nline {'error': {'message': 'first'}}\n{'error': {'message': 'second'}}",
            "first"},
        {"brace without its closer on the line, mapping below",
            "start { no close\n{'error': {'message': 'below'}}", "below"},
        {"no error mapping: pattern on single quotes", "{'detail': 'x'} and later 'message': 'by pattern'",
            "by pattern"},
        {"pattern on double quotes across lines", "failed:\n\"message\":  \"line one\nline two\"", "line one\nline two"},
        {"a name is not a literal: falls to the pattern", "{'error': {'message': 'kept', 'x': os.system('rm')}}",
            "kept"},
        {"nothing to read", "Connection refused", "测试过程中出错：Connection refused"},
        {"empty text", "", "测试过程中出错："},
        {"broken mapping without message", "{'error': {'code': 5", "测试过程中出错：{'error': {'code': 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_api_error(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.label;
}

TEST(ParseApiError, DeepNestingIsRefusedWithoutCrashing)
{
    QString deep;
    for (int i = 0; i < 5000; ++i)
        deep += QStringLiteral("{'a': ");
    deep += QStringLiteral("1") + QString(5000, QLatin1Char('}'));
    EXPECT_TRUE(parse_api_error(deep).startsWith(QStringLiteral("测试过程中出错：")));
}
