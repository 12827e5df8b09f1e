/*
 * Turns a model's JSON answer into a checked Plan and serialises plans back to JSON.
 * parse_and_validate drives the work: it parses the text, tests each operation with the path
 * helpers, resolves source names through SourceNameLookup, then lets autofill_mkdirs add and sort
 * folders. Faults in single operations are gathered and thrown together, so a plan is returned
 * only when there are none. Destinations are compared and stored in normalised form, and sources
 * in the spelling of the source list.
 */
#include "plan.h"

#include "common/name_characters.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace zev {

nlohmann::ordered_json MkdirOp::to_dict() const
{
    return {{"op", "mkdir"}, {"path", path.toStdString()}};
}

nlohmann::ordered_json CopyOp::to_dict() const
{
    return {{"op", "copy"}, {"src", src.toStdString()}, {"dst", dst.toStdString()}};
}

int Plan::mkdir_count() const
{
    return static_cast<int>(std::count_if(operations.begin(), operations.end(),
                                          [](const PlanOp& op) { return std::holds_alternative<MkdirOp>(op); }));
}

// Whatever is not a folder operation counts as a copy; a third kind in PlanOp would be counted
// here too.
int Plan::copy_count() const
{
    return static_cast<int>(operations.size()) - mkdir_count();
}

QSet<QString> Plan::referenced_sources() const
{
    QSet<QString> sources;
    for (const PlanOp& op : operations)
        if (const auto* copy = std::get_if<CopyOp>(&op))
            sources.insert(copy->src);
    return sources;
}

nlohmann::ordered_json Plan::to_dict() const
{
    nlohmann::ordered_json ops = nlohmann::ordered_json::array();
    for (const PlanOp& op : operations)
        ops.push_back(std::visit([](const auto& o) { return o.to_dict(); }, op));
    return {{"version", version},
            {"mode", mode.toStdString()},
            {"source_root", source_root.toStdString()},
            {"output_root", output_root.toStdString()},
            {"operations", ops}};
}

QString Plan::to_json(std::optional<int> indent) const
{
    return QString::fromStdString(to_dict().dump(indent ? *indent : -1));
}

// The base class is initialised before m_errors, so the join reads the list while it is still
// intact; the parameter is moved from only afterwards.
PlanValidationError::PlanValidationError(QStringList errors, const QString& kind)
    : Error(kind, errors.join(QStringLiteral("; ")))
    , m_errors(std::move(errors))
{
}

PlanJSONDecodeError::PlanJSONDecodeError(const QString& error)
    : PlanValidationError(QStringList{error}, QStringLiteral("PlanJSONDecodeError"))
{
}

// The two orders differ beyond U+FFFF: U+1F600 starts with the surrogate 0xD83D in UTF-16 and
// would sort before U+FF5E, while here its first byte 0xF0 sorts after 0xEF.
bool codePointLess(const QString& a, const QString& b)
{
    return a.toUtf8() < b.toUtf8(); // UTF-8 byte order is code-point order
}

bool _is_safe_relative_path(const QString& rel)
{
    if (rel.isEmpty())
        return false;
    for (const QChar c : rel) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            return false;
        if (u == ':' || u == '*' || u == '?' || u == '"' || u == '<' || u == '>' || u == '|')
            return false;
    }
    if (rel.startsWith(QLatin1Char('/')) || rel.startsWith(QLatin1Char('\\')))
        return false;
    // A drive prefix needs a colon, which is already forbidden; the check stays for clarity of intent.
    if (rel.size() >= 3 && rel.at(0).isLetter() && rel.at(0).unicode() < 128 && rel.at(1) == QLatin1Char(':')
        && (rel.at(2) == QLatin1Char('/') || rel.at(2) == QLatin1Char('\\')))
        return false;
    QString slashed = rel;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Whole components are compared, after both separators are made equal: "a\..\b" is refused,
    // "a..b" is accepted.
    const QStringList parts = slashed.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

QString normalizePlanPath(const QString& rel)
{
    QString slashed = withoutNameBreakingCharacters(rel);
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    for (const QString& part : slashed.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String("."))
            kept << part;
    return kept.join(QLatin1Char('/'));
}

QString _join_relative(const QString& root, const QString& rel)
{
    QString native = rel;
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::toNativeSeparators(root + QLatin1Char('/') + native);
}

namespace {

QString text(const nlohmann::ordered_json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// contains has to come first, because operator[] on a const JSON object requires the key to exist.
// Text of spaces alone counts as missing.
bool hasNonBlankText(const nlohmann::ordered_json& object, const char* key)
{
    return object.contains(key) && object[key].is_string() && !text(object[key]).trimmed().isEmpty();
}

// The value as a reader of the error text would write it: a text in single quotes, None for a missing one.
QString literalForm(const nlohmann::ordered_json& object, const char* key)
{
    if (!object.contains(key) || object[key].is_null())
        return QStringLiteral("None");
    const auto& v = object[key];
    if (v.is_string())
        return QLatin1Char('\'') + text(v) + QLatin1Char('\'');
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return QString::fromStdString(v.dump());
}

// Accepts loose spellings: 2, 2.9 and " 2 " all give 2, while null or "v2" gives 1.
int readVersion(const nlohmann::ordered_json& top)
{
    if (!top.contains("version"))
        return 1;
    const auto& v = top["version"];
    if (v.is_number_integer())
        return v.get<int>();
    if (v.is_number_float())
        return static_cast<int>(v.get<double>());
    if (v.is_string()) {
        bool ok = false;
        const int n = text(v).trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return 1; // no later step reads the version: an unreadable one is taken as the only version there is
}

// The listed source names, looked up as a plan names them: exactly first. Only a name that is not listed
// may be read with "\\" as "/" and then without regard to case, and only when that reading fits one listed
// name; "\\" is an ordinary character of a name on this platform, so "a\\b.txt" and "a/b.txt" are two files.
class SourceNameLookup {
public:
    // Three outcomes: a name when one listed source is settled on, ambiguous without a name when
    // several fit, and neither when no reading finds a listed name.
    struct Match {
        std::optional<QString> name;
        bool ambiguous = false;
    };

    explicit SourceNameLookup(const QStringList& names)
        : m_exact(names.begin(), names.end())
    {
        // Names that fall together under a looser reading share one list, so find can see the
        // collision instead of one name hiding another.
        for (const QString& name : names) {
            m_bySlashes[slashed(name)] << name;
            m_byLowerSlashes[slashed(name).toLower()] << name;
        }
    }

    Match find(const QString& src) const
    {
        if (m_exact.contains(src))
            return {src, false};
        // The stricter table goes first, and a collision there ends the search without trying the
        // looser one. With only "Dir/A.txt" listed, "dir\a.txt" misses the first table under
        // "dir/a.txt", hits the second and returns "Dir/A.txt". With "a.txt" and "A.txt" listed,
        // "a.TXT" is ambiguous.
        for (const auto* table : {&m_bySlashes, &m_byLowerSlashes}) {
            const QString key = table == &m_bySlashes ? slashed(src) : slashed(src).toLower();
            const auto found = table->constFind(key);
            if (found == table->constEnd())
                continue;
            if (found->size() > 1)
                return {std::nullopt, true};
            return {found->first(), false};
        }
        return {};
    }

private:
    static QString slashed(QString name) { return name.replace(QLatin1Char('\\'), QLatin1Char('/')); }

    QSet<QString> m_exact;
    QHash<QString, QStringList> m_bySlashes;
    QHash<QString, QStringList> m_byLowerSlashes;
};

int slashCount(const QString& path)
{
    return static_cast<int>(path.count(QLatin1Char('/')));
}

} // namespace

std::vector<PlanOp> autofill_mkdirs(const std::vector<PlanOp>& ops)
{
    std::set<QString> folders;
    for (const PlanOp& op : ops) {
        if (const auto* mkdir = std::get_if<MkdirOp>(&op)) {
            folders.insert(mkdir->path);
        } else if (const auto* copy = std::get_if<CopyOp>(&op)) {
            const QStringList parts = copy->dst.split(QLatin1Char('/'));
            // k stops short of the last part, the file name: "g1/cover/cover.jpg" gives "g1" and
            // "g1/cover", and "a.jpg" gives nothing.
            for (qsizetype k = 1; k < parts.size(); ++k)
                folders.insert(parts.mid(0, k).join(QLatin1Char('/')));
        }
    }
    std::vector<QString> sorted(folders.begin(), folders.end());
    // A parent has fewer slashes than its children, so sorting by depth first lists it before
    // them: "b" comes ahead of "a/x".
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const int da = slashCount(a);
        const int db = slashCount(b);
        return da != db ? da < db : codePointLess(a, b);
    });
    std::vector<PlanOp> out;
    out.reserve(sorted.size() + ops.size());
    for (const QString& path : sorted)
        out.emplace_back(MkdirOp{path});
    for (const PlanOp& op : ops)
        if (!std::holds_alternative<MkdirOp>(op))
            out.push_back(op);
    return out;
}

// Unreadable JSON, a top level that is not an object or a missing operations array stops the check
// at once. After that each faulty operation adds one error and is skipped, so a single answer can
// report many. The mode argument is tested last, so operation errors are reported ahead of it.
Plan parse_and_validate(const QString& raw_json, const QStringList& source_files, const QString& source_root,
                        const QString& output_root, const QString& mode, const QSet<QString>& extra_seen_dsts, bool autofill)
{
    nlohmann::ordered_json top;
    try {
        top = nlohmann::ordered_json::parse(raw_json.toStdString());
    } catch (const nlohmann::json::exception& e) {
        throw PlanJSONDecodeError(QStringLiteral("输出不是合法的 JSON: ") + QString::fromUtf8(e.what()));
    }
    if (!top.is_object())
        throw PlanValidationError({QStringLiteral("顶层必须是 JSON 对象 {}")});
    if (!top.contains("operations") || !top["operations"].is_array())
        throw PlanValidationError({QStringLiteral("缺少 operations 数组，或不是数组类型")});

    // A working copy: it starts with the destinations of earlier batches and grows with each
    // accepted copy, leaving the caller's set alone. The comparison is case-sensitive, so "A.jpg"
    // and "a.jpg" count as two destinations.
    QSet<QString> seen = extra_seen_dsts;
    const SourceNameLookup sources(source_files);

    QStringList errors;
    std::vector<PlanOp> kept;
    const auto& operations = top["operations"];
    for (size_t i = 0; i < operations.size(); ++i) {
        const auto& element = operations[i];
        // The bracket stays open here; each message below closes it, giving "operations[3] ..."
        // for the fourth element.
        const QString at = QStringLiteral("operations[%1").arg(i);
        if (!element.is_object()) {
            errors << at + QStringLiteral("] 不是对象");
            continue;
        }
        const bool isText = element.contains("op") && element["op"].is_string();
        const QString op = isText ? text(element["op"]) : QString();
        if (isText && op == QLatin1String("mkdir")) {
            if (!hasNonBlankText(element, "path")) {
                errors << at + QStringLiteral("] mkdir 缺少 path 或类型错误");
                continue;
            }
            const QString path = text(element["path"]);
            const QString normalized = normalizePlanPath(path);
            // The raw text is tested as well as the normalised one: "./" passes the character and
            // component checks but normalises to nothing, which would name the output root itself.
            if (!_is_safe_relative_path(path) || normalized.isEmpty()) {
                errors << at + QStringLiteral("] mkdir.path 非法（含非法字符或跳出 output_root）: ") + path;
                continue;
            }
            // Folder paths are not entered in seen, so a repeated mkdir is no error; autofill
            // collapses it.
            kept.emplace_back(MkdirOp{normalized});
        } else if (isText && op == QLatin1String("copy")) {
            if (!hasNonBlankText(element, "src")) {
                errors << at + QStringLiteral("] copy 缺少 src 或类型错误");
                continue;
            }
            if (!hasNonBlankText(element, "dst")) {
                errors << at + QStringLiteral("] copy 缺少 dst 或类型错误");
                continue;
            }
            const QString src = text(element["src"]);
            const QString dst = text(element["dst"]);
            const QString normalizedDst = normalizePlanPath(dst);
            if (!_is_safe_relative_path(dst) || normalizedDst.isEmpty()) {
                errors << at + QStringLiteral("] copy.dst 非法: ") + dst;
                continue;
            }
            const SourceNameLookup::Match match = sources.find(src);
            if (match.ambiguous) {
                errors << at + QStringLiteral("] copy.src 有歧义，可对应清单内多个文件: ") + src + QStringLiteral(" （请按清单原样写出文件名）");
                continue;
            }
            if (!match.name) {
                errors << at + QStringLiteral("] copy.src 不在源文件清单内: ") + src + QStringLiteral(" （清单内必须严格存在该文件名）");
                continue;
            }
            // From here on the listed spelling is used, not the one in the answer, so the plan
            // names a file as the source list does.
            const QString source = *match.name;
            if (seen.contains(normalizedDst)) {
                errors << at + QStringLiteral("] copy.dst 与之前的操作冲突（目标重复）: ") + dst;
                continue;
            }
            // Claimed only once the copy has passed every check, so a rejected operation does not
            // turn a later valid one into a duplicate.
            seen.insert(normalizedDst);
            kept.emplace_back(CopyOp{source, normalizedDst});
        } else {
            errors << at + QStringLiteral("] op 字段必须是 'mkdir' 或 'copy'，当前是: ") + literalForm(element, "op");
        }
    }
    if (!errors.isEmpty())
        throw PlanValidationError(errors);
    if (autofill)
        kept = autofill_mkdirs(kept);
    // The mode comes from the caller; a "mode" key in the answer is never read.
    if (mode != QLatin1String("copy") && mode != QLatin1String("move"))
        throw PlanValidationError({QStringLiteral("mode 必须是 'copy' 或 'move'，当前: '") + mode + QLatin1Char('\'')});

    Plan plan;
    plan.version = readVersion(top);
    plan.mode = mode;
    plan.source_root = source_root;
    plan.output_root = output_root;
    plan.operations = std::move(kept);
    return plan;
}

} // namespace zev
