#pragma once

#include "extract/readers/xls/biff_stream.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

namespace zev::biff {

// The workbook's shared strings (SST), kept as the file holds them and decoded one at a time as a cell names
// one: a sheet of 65,000 rows names tens of thousands of strings, the rows the readers keep a few hundred.
// The CONTINUE records of a long table are read only as far as the strings named. A string is decoded once
// and kept: the cells that name it share its text, so that a few bytes a cell cannot each stand for a string
// of 65,535 characters decoded anew. Not shared between threads.
class SharedStrings {
public:
    // Takes the SST record; the CONTINUE records after it are read from `stream` (which must outlive this
    // table) as they are needed. False when it is too short to say how many strings it holds.
    bool take(const Record& sst, RecordStream& stream);

    // How many strings the table says it holds (fewer once a string is found to run past its end).
    std::uint32_t size() const { return m_count; }
    // String `index` (from 0); nothing past the table or where the table ends inside it.
    std::optional<QString> at(std::uint32_t index);

private:
    static constexpr std::uint32_t kKnownEvery = 8; // every so many strings, where one starts is remembered

    std::optional<ContinuedBody> m_body;
    std::uint32_t m_count = 0;
    std::map<std::uint32_t, std::size_t> m_starts; // the place of a string's start by its index, as far as known
    std::unordered_map<std::uint32_t, QString> m_decoded; // the strings named so far, at most the table's own text
};

} // namespace zev::biff
