/*
 * Scores a text against fixed keyword tables, without any model. The constructor builds the topic
 * table once, and extract_topics weighs how often its words occur against the length of the text.
 * identify_document_type uses a second, static table and counts which indicators are present,
 * however often they occur. Both lower-case the text and the table words before comparing, so
 * "API" in a table also finds "api".
 */
#include "older/content_topic_extractor.h"

#include "common/text_cut.h"

#include <algorithm>

namespace zev::older {

namespace {

KeywordTableRow row(const char* name, const char* words)
{
    return {QString::fromUtf8(name), QString::fromUtf8(words).split(QStringLiteral(", "))};
}

// Non-overlapping occurrences, counted left to right.
qsizetype occurrences(const QString& text, const QString& word)
{
    // `word` must not be empty, or the search position would never advance. Stepping by the whole
    // word makes "aa" count once in "aaa".
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.size()))
        ++count;
    return count;
}

} // namespace

ContentTopicExtractor::ContentTopicExtractor()
    : m_topicKeywords{
        row("财务", "财务, 会计, 发票, 收据, 账单, 报销, 预算, 成本, finance, accounting, invoice, receipt, budget"),
        row("技术文档", "API, 技术, 开发, 代码, 程序, 系统, 架构, technical, development, code, system"),
        row("合同法务", "合同, 协议, 法律, 条款, 签署, 甲方, 乙方, contract, agreement, legal, terms"),
        row("人事管理", "人事, 员工, 招聘, 简历, 绩效, 薪资, HR, employee, recruitment, resume, salary"),
        row("市场营销", "市场, 营销, 推广, 客户, 销售, 品牌, marketing, promotion, customer, sales, brand"),
        row("项目管理", "项目, 计划, 进度, 里程碑, 需求, 风险, project, plan, schedule, milestone, requirement"),
        row("培训教育", "培训, 教育, 课程, 学习, 教材, 考试, training, education, course, learning, exam"),
        row("会议记录", "会议, 纪要, 议程, 决议, 讨论, 参会, meeting, minutes, agenda, discussion"),
    }
{
}

const std::vector<KeywordTableRow>& ContentTopicExtractor::documentKindIndicators()
{
    static const std::vector<KeywordTableRow> kinds{
        row("简历", "个人信息, 教育背景, 工作经验, 技能, 联系方式"),
        row("合同", "甲方, 乙方, 签署, 条款, 违约, 生效"),
        row("报告", "摘要, 背景, 分析, 结论, 建议"),
        row("会议纪要", "会议时间, 参会人员, 议程, 决议, 行动项"),
        row("技术文档", "API, 接口, 参数, 返回值, 示例代码"),
        row("财务文档", "金额, 税率, 发票号, 账户, 付款方式"),
    };
    return kinds;
}

ContentTopics ContentTopicExtractor::extract_topics(const QString& content, int max_topics) const
{
    if (content.isEmpty() || codePointCount(content.trimmed()) < 10)
        return {};
    const QString lowered = content.toLower();
    // The length includes surrounding white space, and the check above keeps it from being zero.
    const double length = double(codePointCount(content));
    ContentTopics topics;
    for (const KeywordTableRow& topic : m_topicKeywords) {
        double raw = 0.0;
        for (const QString& word : topic.words)
            raw += double(occurrences(lowered, word.toLower())) * (double(codePointCount(word)) / 10.0);
        // Longer words weigh more, and the sum is scaled to the text length. One hit of "合同" (2
        // code points) gives 0.2; in 1000 code points that scores 0.2, in 200 or fewer it reaches
        // the cap of 1.0.
        if (raw > 0)
            topics.emplace_back(topic.name, std::min(raw / length * 1000.0, 1.0));
    }
    // Scores often tie at the cap, and the stable sort then keeps table order.
    std::stable_sort(topics.begin(), topics.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (topics.size() > static_cast<std::size_t>(std::max(max_topics, 0)))
        topics.resize(static_cast<std::size_t>(std::max(max_topics, 0)));
    return topics;
}

std::optional<QString> ContentTopicExtractor::identify_document_type(const QString& content) const
{
    const QString lowered = content.toLower();
    const KeywordTableRow* best = nullptr;
    int bestScore = 0;
    for (const KeywordTableRow& kind : documentKindIndicators()) {
        int score = 0;
        for (const QString& indicator : kind.words)
            if (lowered.contains(indicator.toLower()))
                ++score;
        // The strict comparison leaves a tie with the earlier row.
        if (!best || score > bestScore) {
            best = &kind;
            bestScore = score;
        }
    }
    if (best && bestScore >= 2)
        return best->name;
    return std::nullopt;
}

} // namespace zev::older
