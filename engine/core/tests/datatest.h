// Helpers shared by the data-file and rule tests: tables and rule sets built in memory,
// a minimal stage kind, and a capture of the diagnostics log.
#pragma once

#include "core/chartable.h"
#include "core/datamodel.h"
#include "core/rulepass.h"
#include "core/stage.h"
#include "platform/log.h"

#include <memory>
#include <string>
#include <vector>

namespace qen::test {

// A character table held in its own chunk bytes.
struct Table {
    std::vector<uint8_t> bytes;
    CHARTABLE table{};
    const CHARTABLE* slot = nullptr;  // what a stage refers to

    Table(uint16_t mode, std::vector<CharRow> rows)
    {
        CharTableModel m{mode, std::move(rows)};
        bytes.resize(8);
        wr16(bytes.data(), m.mode);
        wr32(bytes.data() + 4, static_cast<uint32_t>(m.rows.size()));
        for (const CharRow& r : m.rows) {
            const size_t at = bytes.size();
            bytes.resize(at + 6);
            wr16(&bytes[at], r.character);
            wr16(&bytes[at + 2], r.mapped);
            wr16(&bytes[at + 4], r.flags);
        }
        DataError error;
        readCharTable(bytes.data(), bytes.size(), table, 0, 0, error);
        slot = &table;
    }
};

// A rule set read from bytes written by the engine's writer.
struct RuleSetBytes {
    std::vector<uint8_t> bytes;
    RULESET set{};
    bool ok = false;

    explicit RuleSetBytes(const RuleSetModel& model)
    {
        appendRuleSet(model, bytes, 0);
        DataError error;
        ok = readRuleSet(bytes.data(), bytes.data(), bytes.size(), set, tag4("TEST"), 0, error);
    }
};

inline RuleModel rule(const std::u16string& left, const std::u16string& key,
                      const std::u16string& focus, const std::u16string& right,
                      const std::u16string& replacement)
{
    return {left, key, focus, right, replacement};
}

// A stage kind with one class predicate of its own: 0xE720 matches a symbol with the
// space flag 0x0200 and moves one; everything else goes to the class lists.
class TestStage : public ISYMBOL {
public:
    static constexpr uint16_t Boundary = 0xE720;

    explicit TestStage(const CHARTABLE* const* table) { construct(table, 0x00630001, false); }

    int matchClass(int32_t& cursor, uint16_t code, int step) override
    {
        if (code == Boundary) {
            if (at(cursor).flags & 0x0200) {
                cursor += step;
                return 1;
            }
        }
        return classListMatch(cursor, code, step);
    }

    // Fills the stage with text through its table and closes it, as a pass leaves it.
    void fill(const std::u16string& text)
    {
        resetCursors();
        reserve(static_cast<uint32_t>(text.size()));
        for (char16_t c : text) {
            SYMBOL s{};
            buildSymbol(s, c, table());
            s.label = 32;
            put(s);
        }
        close(0, 0);
        readCursor = FirstData;
    }

    // The values of the data symbols.
    std::u16string values() const
    {
        std::u16string out;
        for (uint32_t i = FirstData; i < FirstData + count; ++i)
            out += static_cast<char16_t>(at(i).value);
        return out;
    }
};

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        platform::setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { platform::setLogSink({}); }
    std::vector<std::string> lines;
};

}  // namespace qen::test
