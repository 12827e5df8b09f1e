#include "extract/html_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <gumbo.h>

#include <vector>

namespace zev {

namespace {

bool endsWithLineBreak(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
        return true;
    default:
        return false;
    }
}

// Walks the tree without recursion (deeply nested markup must not exhaust a worker's stack).
QString collectText(const QByteArray& utf8, bool lineBreaksAfterBlocks)
{
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return {};
    QByteArray text;
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack { { output->document, 0 } };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboNode* node = frame.node;
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT)
            children = &node->v.document.children;
        else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            children = &node->v.element.children;
        if (children && frame.next < children->length) {
            const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                text.append(child->v.text.text);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                if (child->v.element.tag == GUMBO_TAG_SCRIPT || child->v.element.tag == GUMBO_TAG_STYLE)
                    break;
                stack.push_back({ child, 0 });
                break;
            default:
                break; // comments and the document type are no text
            }
            continue;
        }
        if (lineBreaksAfterBlocks && (node->type == GUMBO_NODE_ELEMENT) && endsWithLineBreak(node->v.element.tag))
            text.append('\n');
        stack.pop_back();
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return QString::fromUtf8(text);
}

} // namespace

QString _strip_html_tags(const QString& html)
{
    return collectText(html.toUtf8(), true).trimmed();
}

QString visibleHtmlText(const QString& html)
{
    const QString all = collectText(html.toUtf8(), false);
    QStringList pieces;
    const QStringList lines = all.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& line : lines) {
        const QStringList phrases = line.trimmed().split(QStringLiteral("  "));
        for (const QString& phrase : phrases) {
            const QString piece = phrase.trimmed();
            if (!piece.isEmpty())
                pieces.append(piece);
        }
    }
    return pieces.join(QLatin1Char('\n'));
}

} // namespace zev
