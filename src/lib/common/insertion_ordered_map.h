#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace zev {

// A map from text keys to values that keeps the order in which keys were first inserted: the order of
// categories, subcategories and stored records is shown to the user and written to files, so it must not
// be the sorted order of QMap or std::map. Look-up is by hash; iteration is in insertion order over
// (key, value) pairs. References into the map stay valid until the next insertion or erase.
// Not thread-safe: guard it with its owner's lock.
template <typename Value>
class InsertionOrderedMap {
public:
    using Entry = std::pair<QString, Value>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    bool empty() const noexcept { return m_entries.empty(); }
    qsizetype size() const noexcept { return static_cast<qsizetype>(m_entries.size()); }
    bool contains(const QString& key) const { return m_index.contains(key); }

    Value* find(const QString& key)
    {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
    }
    const Value* find(const QString& key) const
    {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
    }

    // The value under `key`, appended default-constructed at the end when the key is new.
    Value& operator[](const QString& key)
    {
        if (Value* existing = find(key))
            return *existing;
        m_index.insert(key, m_entries.size());
        m_entries.emplace_back(key, Value{});
        return m_entries.back().second;
    }

    // Replaces the value of an existing key in place (its position is kept) or appends a new key.
    Value& insert_or_assign(const QString& key, Value value)
    {
        Value& slot = (*this)[key];
        slot = std::move(value);
        return slot;
    }

    // Removes a key; later keys keep their relative order. Returns whether the key was present.
    bool erase(const QString& key)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return false;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(*it));
        rebuildIndex();
        return true;
    }

    void clear()
    {
        m_entries.clear();
        m_index.clear();
    }

    QStringList keys() const
    {
        QStringList result;
        result.reserve(size());
        for (const auto& entry : m_entries)
            result.append(entry.first);
        return result;
    }

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    bool operator==(const InsertionOrderedMap& other) const { return m_entries == other.m_entries; }

private:
    void rebuildIndex()
    {
        m_index.clear();
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            m_index.insert(m_entries[i].first, i);
    }

    std::vector<Entry> m_entries;
    QHash<QString, std::size_t> m_index;
};

} // namespace zev
