// Every instruction id whose handler is still normal_invalid must be listed in
// invalid_ids.tsv with the reason it is: "invalid" rows are invalid on purpose (the
// processor the emulator presents raises the illegal-instruction signal for them, or the
// id is no instruction at all); "pending" rows are groups whose handlers are bound
// elsewhere and have not joined the table yet. A row whose id has a handler by now is
// stale. The failure messages print the rows to add or remove.
#include "cpu/instructions.h"
#include "cpu/normalcpu.h"
#include "isa/handlers/handlers.h"
#include "memory/kmemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Row {
    std::string status;  // "invalid" or "pending"
    std::string reason;
};

// The rows of invalid_ids.tsv: "ids<TAB>status<TAB>reason", ids one id or "first-last";
// lines starting with # are comments.
std::map<U32, Row> readTable(std::string& errors)
{
    std::map<U32, Row> rows;
    std::ifstream file(INVALID_IDS_TABLE);
    if (!file) {
        errors += "cannot open " INVALID_IDS_TABLE "\n";
        return rows;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string ids, status, reason;
        std::getline(fields, ids, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, reason);
        const size_t dash = ids.find('-');
        U32 first = 0, last = 0;
        try {
            first = U32(std::stoul(ids.substr(0, dash)));
            last = dash == std::string::npos ? first : U32(std::stoul(ids.substr(dash + 1)));
        } catch (const std::exception&) {
            errors += "line " + std::to_string(number) + ": bad ids \"" + ids + "\"\n";
            continue;
        }
        if ((status != "invalid" && status != "pending") || reason.empty() || last < first ||
            last >= NORMAL_OP_COUNT) {
            errors += "line " + std::to_string(number) +
                      ": expected ids, \"invalid\" or \"pending\", and a reason\n";
            continue;
        }
        for (U32 id = first; id <= last; ++id) {
            if (!rows.emplace(id, Row{status, reason}).second)
                errors += "line " + std::to_string(number) + ": id " + std::to_string(id) +
                          " listed twice\n";
        }
    }
    return rows;
}

bool runsInvalid(U32 id)
{
    return normalOps[id] == normal_invalid;
}

// The handler table is filled when the first interpreter CPU is made.
void fillHandlerTable()
{
    KMemory memory(nullptr);
    NormalCPU cpu(&memory);
}

TEST(InvalidIds, EveryIdThatRunsNormalInvalidIsListedWithItsReason)
{
    fillHandlerTable();
    std::string errors;
    const std::map<U32, Row> rows = readTable(errors);
    EXPECT_TRUE(errors.empty()) << errors;

    std::string missing;
    for (U32 id = 0; id < NORMAL_OP_COUNT; ++id) {
        if (runsInvalid(id) && !rows.count(id)) {
            missing += std::to_string(id) + "\tpending\t" + instructionHandlerName(id) +
                       " is not bound (" + instructionName(id) + ")\n";
        }
    }
    EXPECT_TRUE(missing.empty())
        << "ids that run normal_invalid without a row in " INVALID_IDS_TABLE
           " (bind them, or add rows with the reason):\n"
        << missing;
}

TEST(InvalidIds, EveryListedIdStillRunsNormalInvalid)
{
    fillHandlerTable();
    std::string errors;
    const std::map<U32, Row> rows = readTable(errors);
    std::string stale;
    for (const auto& [id, row] : rows) {
        if (!runsInvalid(id))
            stale +=
                std::to_string(id) + " " + instructionHandlerName(id) + " (" + row.status + ")\n";
    }
    EXPECT_TRUE(stale.empty())
        << "ids with a handler by now; remove their rows from " INVALID_IDS_TABLE ":\n"
        << stale;
}

// The ids listed here, invalid on purpose or pending, are exactly those the instruction
// tables give no handler.
TEST(InvalidIds, TheRowsAreTheIdsTheTablesLeaveWithoutAHandler)
{
    std::string errors;
    const std::map<U32, Row> rows = readTable(errors);
    for (U32 id = 0; id < NORMAL_OP_COUNT; ++id) {
        const bool withoutHandler = !std::strcmp(instructionHandlerName(id), "normal_invalid");
        EXPECT_EQ(rows.count(id) != 0, withoutHandler)
            << "id " << id << " (" << instructionHandlerName(id) << ")";
    }
}

}  // namespace
