// The plan validator: what an answer must hold, which paths are safe, how sources are rescued and
// destinations claimed, and the folder completion.
#include "engine/procedural/plan.h"

#include <gtest/gtest.h>

using namespace zev;

namespace {

const QStringList kSources{QStringLiteral("img_1.jpg"), QStringLiteral("A/2.jpg"), QStringLiteral("doc.pdf")};

Plan validate(const QString& json, const QSet<QString>& seen = {}, bool autofill = false, const QString& mode = QStringLiteral("copy"))
{
    return parse_and_validate(json, kSources, QStringLiteral("/src"), QStringLiteral("/out"), mode, seen, autofill);
}

QString copyTo(const QString& dst, const QString& src = QStringLiteral("img_1.jpg"))
{
    nlohmann::ordered_json j = {{"version", 1}, {"operations", {{{"op", "copy"}, {"src", src.toStdString()}, {"dst", dst.toStdString()}}}}};
    return QString::fromStdString(j.dump());
}

QStringList errorsOf(const QString& json, const QSet<QString>& seen = {}, const QString& mode = QStringLiteral("copy"))
{
    try {
        validate(json, seen, false, mode);
    } catch (const PlanValidationError& e) {
        return e.errors();
    }
    return {};
}

} // namespace

TEST(PlanValidation, AnswerShapes)
{
    const struct {
        const char* json;
        const char* error; // "" when valid
    } rows[] = {
        {"[]", "顶层必须是 JSON 对象 {}"},
        {R"({"version": 1})", "缺少 operations 数组，或不是数组类型"},
        {R"({"operations": {}})", "缺少 operations 数组，或不是数组类型"},
        {R"({"operations": []})", ""},
        {R"({"operations": [], "mode": "move", "extra": 1})", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const QStringList errors = errorsOf(QString::fromUtf8(row.json));
        if (*row.error)
            EXPECT_EQ(errors, QStringList{QString::fromUtf8(row.error)});
        else
            EXPECT_TRUE(errors.isEmpty());
    }
    for (const char* cut : {R"({"version": 1, "operations": [{"op": "copy", "src": "img)", "```json {} ```", "Here is the plan: {\"operations\": []}"}) {
        try {
            validate(QString::fromUtf8(cut));
            FAIL() << cut;
        } catch (const PlanJSONDecodeError& e) {
            ASSERT_EQ(e.errors().size(), 1);
            EXPECT_TRUE(e.errors().front().startsWith(QStringLiteral("输出不是合法的 JSON: ")));
            EXPECT_EQ(e.kind(), QStringLiteral("PlanJSONDecodeError"));
        }
    }
}

TEST(PlanValidation, DestinationPaths)
{
    const struct {
        const char* dst;
        const char* stored; // nullptr when refused
    } rows[] = {
        {"C:/x/1.jpg", nullptr},
        {"/x/1.jpg", nullptr},
        {"\\x\\1.jpg", nullptr},
        {"a/../1.jpg", nullptr},
        {"..", nullptr},
        {"a:b.jpg", nullptr},
        {"a*b.jpg", nullptr},
        {"a|b.jpg", nullptr},
        {"a/\x01b.jpg", nullptr},
        {"./", nullptr},
        {"a\\b\\1.jpg", "a/b/1.jpg"},
        {"./a/1.jpg", "a/1.jpg"},
        {"..a/1.jpg", "..a/1.jpg"},
        {"a//b/1.jpg", "a/b/1.jpg"},
        {"a/b/", "a/b"},
        {" 空格/1.jpg ", " 空格/1.jpg "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dst);
        const QString dst = QString::fromUtf8(row.dst);
        if (!row.stored) {
            EXPECT_EQ(errorsOf(copyTo(dst)), QStringList{QStringLiteral("operations[0] copy.dst 非法: ") + dst});
        } else {
            const Plan plan = validate(copyTo(dst));
            ASSERT_EQ(plan.operations.size(), 1u);
            EXPECT_EQ(std::get<CopyOp>(plan.operations[0]).dst, QString::fromUtf8(row.stored));
        }
    }
}

// Pins the fault where a path cut at a NUL character could become "..": NUL and control characters are
// forbidden like the other characters, with the same error text.
TEST(PlanValidation, NulCharacterIsForbidden)
{
    QString dst = QStringLiteral("ok/..");
    dst.insert(3, QChar(0));
    EXPECT_FALSE(_is_safe_relative_path(dst));
    const QString mkdir = QString::fromStdString(
        nlohmann::json{{"operations", {{{"op", "mkdir"}, {"path", std::string("a\0b", 3)}}}}}.dump());
    const QStringList errors = errorsOf(mkdir);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().startsWith(QStringLiteral("operations[0] mkdir.path 非法（含非法字符或跳出 output_root）: a")));
}

TEST(PlanValidation, SourcesAndDestinationsClaims)
{
    // Case rescue keeps the listed spelling; a backslash source reads as "/".
    const Plan rescued = validate(copyTo(QStringLiteral("x/1.jpg"), QStringLiteral("IMG_1.JPG")));
    EXPECT_EQ(std::get<CopyOp>(rescued.operations[0]).src, QStringLiteral("img_1.jpg"));
    EXPECT_EQ(std::get<CopyOp>(validate(copyTo(QStringLiteral("y.jpg"), QStringLiteral("A\\2.jpg"))).operations[0]).src,
              QStringLiteral("A/2.jpg"));

    EXPECT_EQ(errorsOf(copyTo(QStringLiteral("z.jpg"), QStringLiteral("missing.jpg"))),
              QStringList{QStringLiteral("operations[0] copy.src 不在源文件清单内: missing.jpg （清单内必须严格存在该文件名）")});
    // An unsafe destination is reported alone even when the source is not listed either.
    EXPECT_EQ(errorsOf(copyTo(QStringLiteral("/abs.jpg"), QStringLiteral("missing.jpg"))),
              QStringList{QStringLiteral("operations[0] copy.dst 非法: /abs.jpg")});

    // One source to three destinations is fine; the same destination twice is not, in one answer or after
    // an earlier batch; two spellings of one file count as the same destination.
    const QString three = QStringLiteral(R"({"operations":[{"op":"copy","src":"doc.pdf","dst":"a/1.pdf"},{"op":"copy","src":"doc.pdf","dst":"b/1.pdf"},{"op":"copy","src":"doc.pdf","dst":"c/1.pdf"}]})");
    EXPECT_EQ(validate(three).copy_count(), 3);
    EXPECT_EQ(validate(three).referenced_sources(), QSet<QString>{QStringLiteral("doc.pdf")});
    const QString twice = QStringLiteral(R"({"operations":[{"op":"copy","src":"doc.pdf","dst":"a/1.pdf"},{"op":"copy","src":"img_1.jpg","dst":"a/./1.pdf"}]})");
    EXPECT_EQ(errorsOf(twice), QStringList{QStringLiteral("operations[1] copy.dst 与之前的操作冲突（目标重复）: a/./1.pdf")});
    EXPECT_EQ(errorsOf(copyTo(QStringLiteral("a\\1.pdf")), {QStringLiteral("a/1.pdf")}),
              QStringList{QStringLiteral("operations[0] copy.dst 与之前的操作冲突（目标重复）: a\\1.pdf")});
}

TEST(PlanValidation, EveryFaultyElementIsReportedWithItsIndex)
{
    const QString json = QStringLiteral(R"({"operations":[
        {"op":"mkdir","path":"ok"}, 5, {"op":"move","src":"a","dst":"b"}, {"op":"copy","src":"doc.pdf"},
        {"op":"mkdir","path":"  "}, {"src":"x"}, {"op":"copy","src":" ","dst":"d"}, {"op":true}]})");
    EXPECT_EQ(errorsOf(json), (QStringList{
                                  QStringLiteral("operations[1] 不是对象"),
                                  QStringLiteral("operations[2] op 字段必须是 'mkdir' 或 'copy'，当前是: 'move'"),
                                  QStringLiteral("operations[3] copy 缺少 dst 或类型错误"),
                                  QStringLiteral("operations[4] mkdir 缺少 path 或类型错误"),
                                  QStringLiteral("operations[5] op 字段必须是 'mkdir' 或 'copy'，当前是: None"),
                                  QStringLiteral("operations[6] copy 缺少 src 或类型错误"),
                                  QStringLiteral("operations[7] op 字段必须是 'mkdir' 或 'copy'，当前是: True"),
                              }));
    try {
        validate(QStringLiteral(R"({"operations":[1,2]})"));
        FAIL();
    } catch (const PlanValidationError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("operations[0] 不是对象; operations[1] 不是对象"));
    }
}

TEST(PlanValidation, ModeIsCheckedAfterTheOperations)
{
    EXPECT_EQ(errorsOf(QStringLiteral(R"({"operations":[]})"), {}, QStringLiteral("rename")),
              QStringList{QStringLiteral("mode 必须是 'copy' 或 'move'，当前: 'rename'")});
    EXPECT_EQ(errorsOf(QStringLiteral(R"({"operations":[7]})"), {}, QStringLiteral("rename")),
              QStringList{QStringLiteral("operations[0] 不是对象")});
    const Plan moved = validate(QStringLiteral(R"({"version":"2","operations":[]})"), {}, false, QStringLiteral("move"));
    EXPECT_EQ(moved.mode, QStringLiteral("move"));
    EXPECT_EQ(moved.version, 2);
    EXPECT_EQ(validate(QStringLiteral(R"({"version":1.7,"operations":[]})")).version, 1);
    EXPECT_EQ(validate(QStringLiteral(R"({"version":null,"operations":[]})")).version, 1);
}

TEST(PlanAutofill, AddsParentsShallowFirstAndKeepsOtherOperationsInOrder)
{
    const std::vector<PlanOp> ops{CopyOp{QStringLiteral("a"), QStringLiteral("g2/1.jpg")}, MkdirOp{QStringLiteral("g1")},
                                  CopyOp{QStringLiteral("b"), QStringLiteral("g1/cover/c.jpg")}, CopyOp{QStringLiteral("c"), QStringLiteral("top.jpg")},
                                  MkdirOp{QStringLiteral("g1")}};
    const std::vector<PlanOp> expected{MkdirOp{QStringLiteral("g1")}, MkdirOp{QStringLiteral("g2")}, MkdirOp{QStringLiteral("g1/cover")},
                                       CopyOp{QStringLiteral("a"), QStringLiteral("g2/1.jpg")},
                                       CopyOp{QStringLiteral("b"), QStringLiteral("g1/cover/c.jpg")}, CopyOp{QStringLiteral("c"), QStringLiteral("top.jpg")}};
    EXPECT_EQ(autofill_mkdirs(ops), expected);
    const Plan filled = parse_and_validate(copyTo(QStringLiteral("a/b/c.jpg")), kSources, QStringLiteral("/s"), QStringLiteral("/o"));
    EXPECT_EQ(filled.operations, (std::vector<PlanOp>{MkdirOp{QStringLiteral("a")}, MkdirOp{QStringLiteral("a/b")},
                                                      CopyOp{QStringLiteral("img_1.jpg"), QStringLiteral("a/b/c.jpg")}}));
    // "a/./b" and "a/b/" are one folder once normalised.
    const Plan spelled = validate(QStringLiteral(R"({"operations":[{"op":"mkdir","path":"a/./b"},{"op":"mkdir","path":"a/b/"}]})"), {}, true);
    EXPECT_EQ(spelled.operations, (std::vector<PlanOp>{MkdirOp{QStringLiteral("a/b")}}));
}

TEST(PlanSerialisation, KeepsKeyOrderAndNonAscii)
{
    Plan plan;
    plan.mode = QStringLiteral("move");
    plan.source_root = QStringLiteral("/源");
    plan.output_root = QStringLiteral("/out");
    plan.operations = {MkdirOp{QStringLiteral("照片")}, CopyOp{QStringLiteral("a.jpg"), QStringLiteral("照片/a.jpg")}};
    EXPECT_EQ(plan.to_json(), QStringLiteral(R"({"version":1,"mode":"move","source_root":"/源","output_root":"/out","operations":[{"op":"mkdir","path":"照片"},{"op":"copy","src":"a.jpg","dst":"照片/a.jpg"}]})"));
    EXPECT_TRUE(plan.to_json(2).contains(QStringLiteral("\n  \"mode\": \"move\"")));
    EXPECT_EQ(plan.mkdir_count(), 1);
    EXPECT_EQ(plan.copy_count(), 1);
}

// Pins the fault where every "\" of a plan's source was read as "/", so a listed `a\b.txt` was taken for
// `a/b.txt`. The listing is looked up exactly first; the other readings only rescue an unlisted name that
// fits one listed name alone.
TEST(PlanValidation, SourcesWithBackslashesAreLookedUpExactlyFirst)
{
    const QStringList listed{QStringLiteral("a\\b.txt"), QStringLiteral("a/b.txt"), QStringLiteral("c\\d.txt"),
                             QStringLiteral("E/F.txt"), QStringLiteral("m\\n/o.txt"), QStringLiteral("m/n\\o.txt")};
    const struct {
        const char* src;
        const char* found; // nullptr: refused
        const char* error;
    } cases[] = {
        {"a\\b.txt", "a\\b.txt", nullptr},
        {"a/b.txt", "a/b.txt", nullptr},
        {"c\\d.txt", "c\\d.txt", nullptr},
        {"c/d.txt", "c\\d.txt", nullptr},  // the one listed name it can mean
        {"e\\f.TXT", "E/F.txt", nullptr},  // separator and case readings together
        {"m\\n\\o.txt", nullptr, "operations[0] copy.src 有歧义，可对应清单内多个文件: m\\n\\o.txt （请按清单原样写出文件名）"},
        {"A\\B.TXT", nullptr, "operations[0] copy.src 有歧义，可对应清单内多个文件: A\\B.TXT （请按清单原样写出文件名）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        const QString json = copyTo(QStringLiteral("out.txt"), QString::fromUtf8(c.src));
        try {
            const Plan plan = parse_and_validate(json, listed, QStringLiteral("/src"), QStringLiteral("/out"), QStringLiteral("copy"), {}, false);
            ASSERT_NE(c.found, nullptr);
            EXPECT_EQ(std::get<CopyOp>(plan.operations[0]).src, QString::fromUtf8(c.found));
        } catch (const PlanValidationError& e) {
            ASSERT_NE(c.error, nullptr) << e.errors().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(e.errors(), QStringList{QString::fromUtf8(c.error)});
        }
    }
}
