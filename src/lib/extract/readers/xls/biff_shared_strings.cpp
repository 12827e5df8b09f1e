#include "extract/readers/xls/biff_shared_strings.h"

namespace zev::biff {

namespace {

constexpr std::size_t kFirstString = 8; // after the counts of all and of distinct strings

} // namespace

bool SharedStrings::take(const Record& sst, RecordStream& stream)
{
    m_body.emplace(sst);
    m_body->takeContinuesWhenReached(stream);
    std::uint32_t total = 0;
    if (!m_body->readU32(&total) || !m_body->readU32(&m_count)) {
        m_count = 0;
        return false;
    }
    m_starts = { { 0, kFirstString } };
    return true;
}

std::optional<QString> SharedStrings::at(std::uint32_t index)
{
    if (!m_body || index >= m_count)
        return std::nullopt;
    if (const auto decoded = m_decoded.find(index); decoded != m_decoded.end())
        return decoded->second;
    // From the nearest string before it whose start is known, the strings in between are passed over.
    auto known = std::prev(m_starts.upper_bound(index));
    std::uint32_t current = known->first;
    m_body->setPlace(known->second);
    while (current < index) {
        if (!m_body->readString(nullptr)) {
            m_count = current;
            return std::nullopt;
        }
        if (++current % kKnownEvery == 0)
            m_starts.emplace(current, m_body->place());
    }
    QString text;
    if (!m_body->readString(&text)) {
        m_count = index;
        return std::nullopt;
    }
    m_decoded.emplace(index, text);
    return text;
}

} // namespace zev::biff
